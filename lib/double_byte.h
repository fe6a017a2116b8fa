/* double_byte.h: the detection of enc_detect and the normalization of
 * b5_norm over bytes in memory, as a C library (libdouble-byte), the
 * triage that names the family and encoding of any input, and the decoding
 * of BIG5 and GB text to UTF-8 as Python's codecs decode it.
 *
 * Every result is the programs' own, byte for byte: dbt_report_line gives
 * the line enc_detect prints for a file of these bytes, and a normalizer
 * gives the output file, the progress lines and the "protokol.txt" that
 * b5_norm writes for the input joined from the pieces fed to it, however
 * the input is cut into pieces.
 *
 * The library reads and writes no file, prints nothing, installs no signal
 * handler and never ends the process: every failure is a status. It
 * allocates only in the *_new and dbt_table_parse calls, and a repairer as it
 * is fed and repairs.
 *
 * Names. Each kind of work has an object fed in pieces and a result:
 *
 *   object            result               one call over bytes in memory
 *   dbt_detector      dbt_detection        dbt_detect
 *   dbt_triager       dbt_triage_result    dbt_triage
 *   dbt_normalizer    dbt_normalization    (over a dbt_table)
 *   dbt_pair_counter  dbt_pair_tally
 *   dbt_decoder       dbt_decoding         dbt_decode
 *
 * and the object's functions are OBJECT_new, OBJECT_feed, OBJECT_result,
 * OBJECT_reset and OBJECT_free (with OBJECT_finish or OBJECT_end_text where
 * an input has an end that changes the result). Every *_free takes NULL and
 * does nothing with it; so does every *_reset.
 *
 * Numbers. Counts of things in memory (entries, slots, bytes of storage)
 * are size_t; counts over an input fed in pieces are int64_t, since such an
 * input may pass 4 GiB where size_t has 32 bits.
 *
 * Results that grow. dbt_triage_result, dbt_normalization, dbt_pair_tally
 * and dbt_decoding begin with `size`, which the caller sets to the size of
 * the struct as its header declares it, before the call:
 *
 *   dbt_triage_result result = {.size = sizeof result};
 *
 * The call fills as many of those bytes as this library has fields for,
 * sets the caller's bytes past its own fields to zero, and leaves in `size`
 * the number of bytes it filled. A size below that of the first layout of
 * soname 1 is DBT_BAD_ARGUMENT, and nothing is written. While the soname is
 * 1, a field keeps its place and type: a later version adds fields only
 * after the last one (a count of a new kind, a repair chain), a family
 * takes the next number and its slot of DBT_FAMILY_SLOTS in the per-family
 * arrays (families past those slots would have arrays of their own, after
 * the last field), a reason or a status the next number, and a new kind of
 * work an object of the same scheme with a result that grows of its own.
 * So a program built against an
 * older header keeps working with a newer library: it gets the fields it
 * knows, and no byte is written past its struct; and one built against a
 * newer header learns from `size` which of its fields the library filled.
 * The caller's size is the version; unlike a struct padded to a reserved
 * size, this needs no room set aside, puts no limit on what is added, and
 * stays safe in a binding that declares the struct by its fields alone
 * (ctypes, cffi): such a binding states the size it declared. Accessor
 * functions would do the same at a call per field, where one copy of a
 * struct serves a batch of small files. dbt_detection, dbt_entry and
 * dbt_buffer are fixed: they hold what the programs compute and what the
 * caller gives, which do not change.
 *
 * Threads: a dbt_table is never changed once parsed, and any number of
 * threads may use one at the same time (each through a normalizer of its
 * own). A dbt_detector, dbt_triager, dbt_normalizer, dbt_pair_counter or
 * dbt_decoder is used by one thread at a time; different ones may be used at
 * once. No call keeps state outside its arguments (but the decoder's tables,
 * made once and never changed).
 */
#ifndef DOUBLE_BYTE_H
#define DOUBLE_BYTE_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(DBT_BUILDING_LIBRARY)
#define DBT_API __declspec(dllexport)
#else
#define DBT_API __declspec(dllimport)
#endif
#else
#define DBT_API __attribute__((visibility("default")))
#endif

/* What a call gave. Where the programs fail for the same cause, the status is
 * their failure code; the library's own statuses lie above 255. Every
 * status below is stable: its number never changes and is never given to
 * another. A later version may add statuses, with new numbers: treat one
 * that you do not know as a failure (dbt_status_text says what it is). */
typedef enum dbt_status {
  DBT_OK = 0,
  DBT_OUT_OF_MEMORY = 8,      /* an allocation failed */
  DBT_EMPTY_INPUT = 100,      /* detection of no byte at all (enc_detect: 100) */
  DBT_TOO_MANY_ENTRIES = 201, /* a table of more than 300 entry lines (b5_norm: 201) */
  DBT_NO_MARKER = 256,        /* no marker line "^$^", or nothing after it
                                 (b5_norm prints "Net ^$^.") */
  DBT_BAD_ARGUMENT = 257,     /* a null pointer where an object or bytes are needed, an
                                 entry number outside the table, or a result whose
                                 size is too small */
  DBT_ROOM_TOO_SMALL = 258,   /* an output buffer without room for what the call may
                                 write; nothing was taken */
  DBT_CHECK_FAILED = 259,     /* a check of the core failed; dbt_failure tells which */
  DBT_FINISHED = 260,         /* a feed or finish of a normalizer or decoder after its
                                 finish, before its reset */
  DBT_BAD_SEQUENCE = 261      /* a strict decoder met a sequence that does not decode */
} dbt_status;

/* A failed check of the core, as the programs would report it: the failure
 * code (200 division by zero, 201 a value out of range) and the place, the
 * two numbers of "Runtime error CCC at SSSS:OOOO.". All zero when none. */
typedef struct dbt_failure {
  uint16_t code;
  uint16_t place_segment;
  uint16_t place_offset;
} dbt_failure;

/* The version of the release the library comes with, "MAJOR.MINOR.PATCH"
 * (the programs' own). The interface's version is in the library's name:
 * libdouble-byte.so.1 on Linux and double-byte-1.dll on Windows, the number
 * that changes when the interface breaks. */
DBT_API const char* dbt_version(void);

/* A short English text for a status. */
DBT_API const char* dbt_status_text(dbt_status status);

/* ---- Detection ---------------------------------------------------------- */

typedef enum dbt_verdict {
  DBT_VERDICT_BIG5 = 0,
  DBT_VERDICT_GB = 1,
  DBT_VERDICT_UNDECIDED = 2
} dbt_verdict;

/* What the scan counted and what the scores made of it. */
typedef struct dbt_detection {
  int64_t total_bytes;      /* bytes the scan read */
  int64_t pair_count;       /* pairs: a byte from 0x80 up and the byte after it */
  double pair_ratio;        /* pair_count / total_bytes */
  double big5_score;        /* cosine similarity with the BIG5 profile, 0..1 */
  double gb_score;          /* ... with the GB profile */
  dbt_verdict verdict;      /* BIG5: big5_score >= 0.7 and gb_score < 0.4; GB likewise */
  int stopped;              /* 1 when a count reached 1000 and the scan stopped
                               before the end: later bytes change nothing */
  uint16_t lead_count[128]; /* per lead byte 0x80..0xFF, index lead - 0x80 */
  uint16_t trail_count[256];
  dbt_failure failure; /* with DBT_CHECK_FAILED */
} dbt_detection;

/* The detection of `size` bytes at `data`. DBT_EMPTY_INPUT for no bytes. */
DBT_API dbt_status dbt_detect(const void* data, size_t size, dbt_detection* result);

/* A detection fed in pieces: the same result as dbt_detect of the pieces
 * joined. */
typedef struct dbt_detector dbt_detector;

/* NULL when out of memory. */
DBT_API dbt_detector* dbt_detector_new(void);
DBT_API void dbt_detector_free(dbt_detector* detector);
/* Back to the state of a new detector. */
DBT_API void dbt_detector_reset(dbt_detector* detector);
/* Feeds the next piece. Once the scan has stopped, pieces are ignored. */
DBT_API dbt_status dbt_detector_feed(dbt_detector* detector, const void* data, size_t size);
/* 1 when the scan has stopped and needs no more bytes, 0 otherwise. */
DBT_API int dbt_detector_done(const dbt_detector* detector);
/* The detection of the bytes fed so far, taken as the whole input; the
 * detector may be fed further afterwards. DBT_EMPTY_INPUT when none. */
DBT_API dbt_status dbt_detector_result(const dbt_detector* detector, dbt_detection* result);

/* The report line that enc_detect prints for an input file named `name`
 * (`name_size` bytes, used whole), CR LF included. Gives the line's length;
 * the line is written to `out` only when it fits in `room`. */
DBT_API size_t dbt_report_line(const dbt_detection* detection, const char* name, size_t name_size,
                               char* out, size_t room);

/* ---- Triage ------------------------------------------------------------ */

/* Which kind of text (or not text) an input is. Exactly one of these. The
 * numbers are stable; a later version may add families after the last,
 * which a program built before meets as numbers from its DBT_FAMILY_COUNT
 * up (dbt_family_name names them). */
typedef enum dbt_family {
  DBT_FAMILY_BIG5 = 0,
  DBT_FAMILY_GB = 1,
  DBT_FAMILY_UTF8 = 2,
  DBT_FAMILY_UTF16 = 3,
  DBT_FAMILY_UTF32 = 4,
  DBT_FAMILY_ASCII = 5,
  DBT_FAMILY_EUC_TW = 6,
  DBT_FAMILY_EUC_JP = 7,
  DBT_FAMILY_EUC_KR = 8,
  DBT_FAMILY_OTHER = 9,     /* text in an encoding that triage does not name */
  DBT_FAMILY_BINARY = 10,   /* not text */
  DBT_FAMILY_UNDECIDED = 11 /* readings that cannot be told apart: BIG5 or GB, UTF-16 or UTF-8 */
} dbt_family;
/* The families of this header. */
#define DBT_FAMILY_COUNT 12
/* The room of each per-family array of dbt_triage_result: families are
 * added into it without moving a field. */
#define DBT_FAMILY_SLOTS 32

/* Why: the evidence that decided. Stable numbers, and new reasons are added
 * after the last, as families are. */
typedef enum dbt_reason {
  DBT_REASON_EMPTY = 0,              /* no byte at all */
  DBT_REASON_BYTE_ORDER_MARK = 1,    /* a byte order mark, and the rest decodes in its encoding */
  DBT_REASON_MARK_OF_ANOTHER = 2,    /* a UTF-8 byte order mark before text that is not UTF-8 */
  DBT_REASON_NUL_PATTERN = 3,        /* NUL and control bytes in one byte lane: UTF-16/32 */
  DBT_REASON_CONTROL_BYTES = 4,      /* control bytes that text does not have */
  DBT_REASON_NO_HIGH_BYTE = 5,       /* no byte above 0x7F */
  DBT_REASON_SEVEN_BIT_CODES = 6,    /* HZ's ~{ ~} or ISO-2022's escapes in 7-bit text */
  DBT_REASON_UTF8_STRUCTURE = 7,     /* valid UTF-8 with bytes above 0x7F */
  DBT_REASON_PROFILE_AGREES = 8,     /* the detection's verdict is a family that decodes it */
  DBT_REASON_ONLY_FAMILY = 9,        /* only one double-byte family decodes it strictly */
  DBT_REASON_TRAIL_BYTES = 10,       /* no trail byte 0x40..0x7E in many pairs rules out BIG5 */
  DBT_REASON_COMMON_CHARACTERS = 11, /* the common characters of one family's text */
  DBT_REASON_MOSTLY_VALID = 12,      /* a few invalid sequences: UTF-8, or the detection's family */
  DBT_REASON_AMBIGUOUS = 13,         /* families decode it alike; nothing tells them apart */
  DBT_REASON_NOT_LANGUAGE = 14,      /* it decodes, but not as the text of a family */
  DBT_REASON_INVALID_EVERYWHERE = 15, /* no family decodes it strictly */
  DBT_REASON_PAIR_STRUCTURE = 16,     /* a table of pairs in code order that one family decodes */
  DBT_REASON_UTF16_OR_UTF8 = 17,      /* NULs that say UTF-16 and valid UTF-8: both read as text */
  DBT_REASON_NUL_RUNS = 18,           /* runs of NUL bytes: binary */
  DBT_REASON_UTF16_TEXT = 19,         /* no family decodes it but UTF-16, which reads as text */
  /* Valid UTF-8 that repair (dbt_repairer) reads as the work of wrong
   * decodings. dbt_triage never gives it: it takes the whole text and
   * repair's search, which a caller runs over what triage names UTF-8 (as
   * the corpus command's triage does). */
  DBT_REASON_GARBLED = 20
} dbt_reason;
/* The reasons of this header. */
#define DBT_REASON_COUNT 21

/* What triage made of an input: every byte read. A result that grows (see
 * "Results that grow" above): set `size` before the call. A field that a
 * later version adds goes after `detection`, the last of this layout. */
typedef struct dbt_triage_result {
  size_t size; /* set by the caller; the bytes filled, after the call */
  dbt_family family;
  dbt_reason reason;
  /* The narrowest encoding that decodes the whole input strictly, as a name
   * that Python's codecs and iconv both take (but "utf-8-sig", which iconv
   * calls UTF-8, keeping the mark as U+FEFF); "" for none. NUL-terminated. */
  char encoding[16];
  int64_t total_bytes;
  int64_t pair_count;      /* pairs over all the bytes (the detection stops at 1000 counts) */
  int64_t low_trail_count; /* pairs whose trail byte is 0x40..0x7E */
  /* The families that the library knows, each with its slot in the arrays
   * below (index dbt_family); the slots from family_count up are 0. */
  size_t family_count;
  /* Per family: the invalid sequences of its best fitting encoding and the
   * offset of the first, -1 for none (ASCII: the bytes above 0x7F; other,
   * binary and undecided: 0 and -1). */
  int64_t invalid[DBT_FAMILY_SLOTS];
  int64_t first_invalid[DBT_FAMILY_SLOTS];
  int has_detection;       /* 0 for an empty input, which detection refuses */
  dbt_detection detection; /* of the same bytes, as dbt_detect gives it */
  /* Control bytes that text does not have (0x00..0x1F but tab, line feed,
   * form feed, carriage return and escape; 0x7F), NUL among them. */
  int64_t control_count;
} dbt_triage_result;

/* The triage of `size` bytes at `data`. With DBT_CHECK_FAILED, only
 * detection.failure of the result is set. */
DBT_API dbt_status dbt_triage(const void* data, size_t size, dbt_triage_result* result);

/* A triage fed in pieces: the same result as dbt_triage of the pieces
 * joined, however they are cut. */
typedef struct dbt_triager dbt_triager;

/* NULL when out of memory. */
DBT_API dbt_triager* dbt_triager_new(void);
DBT_API void dbt_triager_free(dbt_triager* triager);
/* Back to the state of a new triager. */
DBT_API void dbt_triager_reset(dbt_triager* triager);
/* Feeds the next piece; every byte is read. */
DBT_API dbt_status dbt_triager_feed(dbt_triager* triager, const void* data, size_t size);
/* The triage of the bytes fed so far, taken as the whole input; more may be
 * fed afterwards. */
DBT_API dbt_status dbt_triager_result(const dbt_triager* triager, dbt_triage_result* result);

/* "BIG5", "GB", "UTF-8", "UTF-16", "UTF-32", "ASCII", "EUC-TW", "EUC-JP",
 * "EUC-KR", "other", "binary", "undecided"; "" outside. */
DBT_API const char* dbt_family_name(dbt_family family);
/* A short name of a reason ("profile-agrees"), and a sentence on it; ""
 * outside. */
DBT_API const char* dbt_reason_name(dbt_reason reason);
DBT_API const char* dbt_reason_text(dbt_reason reason);

/* ---- Tables ------------------------------------------------------------- */

/* An equivalence table, as b5_norm reads "b5_stand.txt". */
typedef struct dbt_table dbt_table;

/* The most entries a table has: b5_norm's limit. */
#define DBT_MAX_ENTRIES 300u

/* Parses the bytes of a table file. On success *table is a new table, to be
 * freed with dbt_table_free; otherwise *table is NULL, and `failure` (which
 * may be NULL) gives the place of DBT_TOO_MANY_ENTRIES. */
DBT_API dbt_status dbt_table_parse(const void* data, size_t size, dbt_table** table,
                                   dbt_failure* failure);
DBT_API void dbt_table_free(dbt_table* table);
/* The number of entries: the lines after the marker line (0 for NULL). */
DBT_API size_t dbt_table_entry_count(const dbt_table* table);

/* Entry `number` (1 to the count): its forms as loaded, 0 to 2 bytes each. */
typedef struct dbt_entry {
  uint8_t variant[2];
  uint8_t variant_size;
  uint8_t standard[2];
  uint8_t standard_size;
} dbt_entry;
DBT_API dbt_status dbt_table_entry(const dbt_table* table, size_t number, dbt_entry* entry);

/* ---- Normalization ------------------------------------------------------ */

/* Storage given by the caller: a call writes at data + used and raises
 * used, the bytes written so far; room is the storage's whole size. */
typedef struct dbt_buffer {
  void* data;
  size_t room;
  size_t used;
} dbt_buffer;

/* Room in the output buffer that a feed of `size` input bytes always finds
 * enough: a feed may also write the lead byte held back from the piece
 * before. dbt_normalizer_output_room gives the exact need. */
#define DBT_OUTPUT_ROOM(size) ((size) + 1u)
/* The room a feed of `size` bytes, or a finish (size 0), needs for its
 * progress lines: at most one for each thousand bytes and one more, each at
 * most 20 digits and CR LF. */
#define DBT_PROGRESS_ROOM(size) (((size) / 1000u + 2u) * 22u)
/* The room the log text of any table needs: 300 lines of at most 35 bytes. */
#define DBT_LOG_ROOM 10500u

/* A normalization fed in pieces with an end call: the output bytes, the
 * progress lines and the hits of b5_norm over the pieces joined. */
typedef struct dbt_normalizer dbt_normalizer;

/* A normalizer over `table`, which must outlive it. NULL when out of memory
 * or when `table` is NULL. */
DBT_API dbt_normalizer* dbt_normalizer_new(const dbt_table* table);
DBT_API void dbt_normalizer_free(dbt_normalizer* normalizer);
/* Back to the state of a new normalizer over the same table. */
DBT_API void dbt_normalizer_reset(dbt_normalizer* normalizer);

/* The free room that a feed of `size` bytes needs in its output buffer:
 * `size`, or one more while a lead byte is held back. */
DBT_API size_t dbt_normalizer_output_room(const dbt_normalizer* normalizer, size_t size);

/* Feeds the next piece: the output of every step it completes goes to
 * `output`, which needs dbt_normalizer_output_room(size) free bytes; a lead
 * byte that ends the piece is held for the next call. The progress lines
 * due go to `progress` (DBT_PROGRESS_ROOM(size) free bytes), which may be
 * NULL when they are not wanted. The output may be the piece's own memory,
 * which is then changed where it lies: its free room starts at `data`, or
 * before it, and at least one byte before it while a lead byte is held back
 * (dbt_normalizer_output_room(size) > size); any other overlap of the two is
 * DBT_BAD_ARGUMENT. */
DBT_API dbt_status dbt_normalizer_feed(dbt_normalizer* normalizer, const void* data, size_t size,
                                       dbt_buffer* output, dbt_buffer* progress);
/* Ends the input: a lead byte held back gets "?" as its trail byte, as at
 * the end of a file. `output` needs 2 free bytes, `progress`
 * DBT_PROGRESS_ROOM(0) or NULL. A feed or finish after it gives DBT_FINISHED
 * and takes nothing, until dbt_normalizer_reset starts a new input. */
DBT_API dbt_status dbt_normalizer_finish(dbt_normalizer* normalizer, dbt_buffer* output,
                                         dbt_buffer* progress);

/* The counts of a normalization so far. A result that grows: set `size`
 * before the call; later fields go after `hits`. */
typedef struct dbt_normalization {
  size_t size;                   /* set by the caller; the bytes filled, after the call */
  int64_t byte_count;            /* input bytes taken so far (b5_norm's byte count) */
  size_t entry_count;            /* the table's entries */
  int64_t hits[DBT_MAX_ENTRIES]; /* how often entry n + 1 was applied, for n below
                                    entry_count; 0 after */
} dbt_normalization;
DBT_API dbt_status dbt_normalizer_result(const dbt_normalizer* normalizer,
                                         dbt_normalization* result);

/* The text of "protokol.txt" for the hits so far. Gives its length; it is
 * written to `out` only when it fits in `room` (DBT_LOG_ROOM always does). */
DBT_API size_t dbt_normalizer_log(const dbt_normalizer* normalizer, char* out, size_t room);

/* ---- Pair counts -------------------------------------------------------- */

/* How often each pair occurs in a text fed in pieces, paired as b5_norm
 * pairs it: a byte from 0x80 up takes the byte after it, whatever that is,
 * and a lead byte at the end of the text takes "?". For making tables. */
typedef struct dbt_pair_counter dbt_pair_counter;

/* The number of counts: one per pair, at index lead + 256 * trail (the two
 * bytes of the pair read as a little-endian 16-bit number). */
#define DBT_PAIR_COUNTS 65536u

/* NULL when out of memory. */
DBT_API dbt_pair_counter* dbt_pair_counter_new(void);
DBT_API void dbt_pair_counter_free(dbt_pair_counter* counter);
/* Back to the state of a new counter. */
DBT_API void dbt_pair_counter_reset(dbt_pair_counter* counter);
/* Counts the pairs of the next piece of the text. */
DBT_API dbt_status dbt_pair_counter_feed(dbt_pair_counter* counter, const void* data, size_t size);
/* Ends the text: a lead byte held back is counted with "?". The next feed
 * starts a new text, whose pairs add to the counts. */
DBT_API dbt_status dbt_pair_counter_end_text(dbt_pair_counter* counter);

/* The counts so far. A result that grows: set `size` before the call;
 * later fields go after `counts`. */
typedef struct dbt_pair_tally {
  size_t size;        /* set by the caller; the bytes filled, after the call */
  int64_t byte_count; /* the bytes counted */
  int64_t pair_count; /* the pairs counted */
  /* The DBT_PAIR_COUNTS counts, in the counter itself: valid until the next
   * call that feeds, ends, resets or frees it. */
  const uint64_t* counts;
} dbt_pair_tally;
DBT_API dbt_status dbt_pair_counter_result(const dbt_pair_counter* counter, dbt_pair_tally* result);

/* ---- Decoding ----------------------------------------------------------- */

/* BIG5 and GB text to UTF-8, exactly as Python's codec of the same name
 * decodes it ("cp950", "big5", "big5hkscs", "gb2312", "gbk", "gb18030"),
 * whole or fed in pieces of any size: the same text, and where bad
 * sequences are replaced, the same U+FFFD at the same places.
 *
 * A sequence is a byte below 0x80, a pair (a byte from 0x80 up and the byte
 * after it), or in gb18030 four bytes (a byte 0x81..0xFE, a digit, a byte
 * 0x81..0xFE, a digit). A bad sequence is one byte: the next sequence starts
 * at the byte after it, the trail byte of a pair that did not decode. A
 * sequence that the end of the input cuts off is one bad sequence, all of
 * its bytes (up to 3; in gb18030 a byte from 0x80 up and a digit take the
 * two bytes after them with them, whatever they are, as the codec does).
 * Four pairs of big5hkscs (8862, 8864, 88A3, 88A5) decode to two code points.
 *
 * Beside the text, the decoder counts the sequences whose text does not
 * encode back to them with the same mapping: a few pairs of each BIG5
 * mapping (big5: A1FE, A240, A2CC, A2CE), and every bad sequence replaced.
 * The text encodes back to the input exactly when there are none. */

/* The mappings, Python's codecs of these names. */
typedef enum dbt_mapping {
  DBT_MAPPING_BIG5 = 0,
  DBT_MAPPING_CP950 = 1,
  DBT_MAPPING_BIG5HKSCS = 2,
  DBT_MAPPING_GB2312 = 3,
  DBT_MAPPING_GBK = 4,
  DBT_MAPPING_GB18030 = 5
} dbt_mapping;
#define DBT_MAPPING_COUNT 6

/* "big5", "cp950", "big5hkscs", "gb2312", "gbk", "gb18030"; "" outside. */
DBT_API const char* dbt_mapping_name(dbt_mapping mapping);
/* The mapping of one of those names (`size` bytes at `name`, as they stand):
 * DBT_BAD_ARGUMENT for any other. */
DBT_API dbt_status dbt_mapping_find(const char* name, size_t size, dbt_mapping* mapping);

/* What a decoder does with a bad sequence. */
typedef enum dbt_errors {
  DBT_ERRORS_STRICT = 0, /* stops: the feed or finish gives DBT_BAD_SEQUENCE */
  DBT_ERRORS_REPLACE = 1 /* writes U+FFFD for it and goes on */
} dbt_errors;

/* What a decoder did so far. Offsets count from the first byte fed; -1 for
 * none. A result that grows (see "Results that grow" above): set `size`
 * before the call; later fields go after `finished`. */
typedef struct dbt_decoding {
  size_t size;                /* set by the caller; the bytes filled, after the call */
  int64_t bytes_in;           /* bytes taken: decoded, or held for the next piece (a
                                 strict decoder stops before its bad sequence) */
  int64_t bytes_out;          /* bytes of UTF-8 written */
  int64_t replaced;           /* bad sequences replaced by U+FFFD */
  int64_t first_replaced;     /* the offset of the first */
  int64_t irreversible;       /* sequences whose text does not encode back to them */
  int64_t first_irreversible; /* the offset of the first */
  int64_t bad_offset;         /* DBT_BAD_SEQUENCE: the offset of the bad sequence */
  size_t bad_size;            /* its bytes: 1, or 1 to 3 for a sequence cut off by the end */
  int finished;               /* 1 after dbt_decoder_finish */
} dbt_decoding;

/* A decoding fed in pieces with an end call. It allocates nothing after
 * dbt_decoder_new. The tables of a mapping are made the first time a
 * decoder of it is made, in the library's own static storage (256 KiB for
 * each mapping, 77 KiB more for gb18030's four-byte sequences), and serve
 * every decoder of it after, in any thread. */
typedef struct dbt_decoder dbt_decoder;

/* A decoder of `mapping`. NULL when out of memory, or when `mapping` or
 * `errors` is none of the values above. */
DBT_API dbt_decoder* dbt_decoder_new(dbt_mapping mapping, dbt_errors errors);
/* Takes NULL. */
DBT_API void dbt_decoder_free(dbt_decoder* decoder);
/* Back to the state of a new decoder of the same mapping and errors. */
DBT_API void dbt_decoder_reset(dbt_decoder* decoder);

/* The free room that a feed of `size` bytes, or the finish (size 0), needs
 * in its output buffer: 2 bytes for each byte fed and held (3 with
 * DBT_ERRORS_REPLACE, whose U+FFFD may stand for one byte). SIZE_MAX where
 * that does not fit a size_t. */
DBT_API size_t dbt_decoder_output_room(const dbt_decoder* decoder, size_t size);

/* Feeds the next piece: the UTF-8 of every sequence it completes goes to
 * `output`, which needs dbt_decoder_output_room(decoder, size) free bytes
 * (else DBT_ROOM_TOO_SMALL, and nothing is taken) and must lie apart from
 * the piece; a sequence cut off by the end of the piece (up to 3 bytes) is
 * held for the next. A strict decoder gives DBT_BAD_SEQUENCE at the first
 * bad sequence, with the UTF-8 of the sequences before it written, and then
 * takes nothing more, giving DBT_BAD_SEQUENCE again, until
 * dbt_decoder_reset; dbt_decoder_result says where the sequence was.
 * DBT_BAD_ARGUMENT for a NULL decoder or output, NULL data with a size, or
 * output room that overlaps the piece; DBT_FINISHED after the finish. */
DBT_API dbt_status dbt_decoder_feed(dbt_decoder* decoder, const void* data, size_t size,
                                    dbt_buffer* output);
/* Ends the input: a sequence still held is bad, DBT_BAD_SEQUENCE for a
 * strict decoder, else U+FFFD, for which `output` needs
 * dbt_decoder_output_room(decoder, 0) free bytes (at most 9; 0 when nothing
 * is held). A feed or finish after it gives DBT_FINISHED and takes nothing,
 * until dbt_decoder_reset; its other statuses are those of the feed. */
DBT_API dbt_status dbt_decoder_finish(dbt_decoder* decoder, dbt_buffer* output);
/* The counts so far; DBT_BAD_ARGUMENT for a NULL decoder or result, or a
 * result whose size is too small. */
DBT_API dbt_status dbt_decoder_result(const dbt_decoder* decoder, dbt_decoding* result);

/* The room dbt_decode needs for `size` bytes: 2 * size, 3 * size with
 * DBT_ERRORS_REPLACE; SIZE_MAX where that does not fit. */
DBT_API size_t dbt_decode_output_room(dbt_errors errors, size_t size);
/* A whole input decoded at once: a decoder's feed and finish of `size` bytes
 * at `data`, into `output` (dbt_decode_output_room free bytes), with their
 * statuses and their counts in `result` (which may be NULL);
 * DBT_BAD_ARGUMENT also for a mapping or errors that is none of those above. */
DBT_API dbt_status dbt_decode(dbt_mapping mapping, dbt_errors errors, const void* data, size_t size,
                              dbt_buffer* output, dbt_decoding* result);

/* ---- Repair ------------------------------------------------------------- */

/* Text that one or two wrong decodings made, undone: bytes in one codec read
 * as another (the UTF-8 of Chinese read as GBK, or as cp1252, gives a text
 * of other characters), the text saved again, perhaps once more. A repairer is fed a
 * text as UTF-8 and finds the chain of one or two such steps among the
 * codecs below that made it, and undoes it where the text it gives back is
 * plainly more plausible as Chinese, Japanese, Korean or Latin-script text
 * than the text as it stands. Text that reads well as it is stays as it is
 * (the quick answer for most text); where the evidence is too thin to tell
 * (a short string, two readings alike), the verdict says so and the text is
 * left alone. Bytes that a step lost (its U+FFFD, or a "?" saved for it)
 * are never guessed: each run of characters lost is one U+FFFD in the
 * repaired text, counted and placed.
 *
 * The repairer is the one object that allocates as it is fed: it keeps the
 * text and the work of the search, and gives DBT_OUT_OF_MEMORY when it
 * cannot (and nothing is changed). */

/* The codecs of a step, as Python names them (dbt_codec_name). */
typedef enum dbt_codec {
  DBT_CODEC_UTF8 = 0,
  DBT_CODEC_GBK = 1,
  DBT_CODEC_GB18030 = 2,
  DBT_CODEC_GB2312 = 3,
  DBT_CODEC_CP950 = 4,
  DBT_CODEC_BIG5HKSCS = 5,
  DBT_CODEC_SHIFT_JIS = 6,
  DBT_CODEC_EUC_JP = 7,
  DBT_CODEC_EUC_KR = 8,
  DBT_CODEC_CP1252 = 9,
  DBT_CODEC_LATIN1 = 10
} dbt_codec;
#define DBT_CODEC_COUNT 11

/* "utf-8", "gbk", "gb18030", "gb2312", "cp950", "big5hkscs", "shift_jis",
 * "euc_jp", "euc_kr", "cp1252", "latin-1"; "" outside. */
DBT_API const char* dbt_codec_name(dbt_codec codec);

typedef enum dbt_repair_verdict {
  DBT_REPAIR_CLEAN = 0,      /* plausible as it is, or nothing undoes it to a more
                                plausible text: left alone */
  DBT_REPAIR_REPAIRED = 1,   /* a chain found and undone */
  DBT_REPAIR_CANNOT_TELL = 2 /* a chain undoes it to a text that may be the better
                                one, on too little evidence: left alone, and the
                                chain weighed is given */
} dbt_repair_verdict;

/* The languages of the evidence. */
typedef enum dbt_language {
  DBT_LANGUAGE_ZH_HANS = 0, /* Chinese, simplified characters */
  DBT_LANGUAGE_ZH_HANT = 1, /* Chinese, traditional characters */
  DBT_LANGUAGE_JA = 2,
  DBT_LANGUAGE_KO = 3,
  DBT_LANGUAGE_LATIN = 4 /* the languages of the Latin script */
} dbt_language;
#define DBT_LANGUAGE_COUNT 5

/* "zh-Hans", "zh-Hant", "ja", "ko", "Latin"; "" outside. */
DBT_API const char* dbt_language_name(dbt_language language);

/* One wrong step: bytes that were `encoded_as` read as `read_as`. */
typedef struct dbt_repair_step {
  dbt_codec encoded_as;
  dbt_codec read_as;
} dbt_repair_step;

/* What the repair found. A result that grows: set `size` to sizeof the
 * struct before the call; the call fills as many of those bytes as it has
 * fields for, sets the rest to zero, and leaves in `size` the bytes it
 * filled. Later fields go after the last of this layout. */
typedef struct dbt_repair_result {
  size_t size; /* set by the caller; the bytes filled, after the call */
  dbt_repair_verdict verdict;
  size_t step_count;            /* 1 or 2 (repaired, cannot tell); 0 for clean */
  dbt_repair_step steps[2];     /* the chain in the order the steps happened */
  size_t text_size;             /* bytes of the text after the repair: the input's when
                                   not repaired */
  size_t span_count;            /* stretches changed (dbt_repairer_spans) */
  size_t lost_count;            /* runs of lost characters, one U+FFFD each */
  int64_t lost_bytes;           /* bytes that did not come through, at least */
  int64_t characters;           /* characters above U+007F of the input */
  double bits_before;           /* the evidence: what the input costs in bits, */
  double bits_after;            /* the chain's text (repaired, cannot tell), */
  double bits_next;             /* and the next best reading, 0 for none that
                                   costs less than the input and 3 bits (a
                                   dearer one is not weighed to its end; each
                                   byte lost costs a reading too) */
  int64_t characters_after;     /* characters above U+007F of the chain's text */
  dbt_language language_before; /* the language the input reads best as, */
  dbt_language language_after;  /* and the chain's text */
} dbt_repair_result;

/* A stretch of the input changed into a stretch of the repaired text, in
 * bytes of their UTF-8 and in characters (code points). */
typedef struct dbt_repair_span {
  size_t input_start;
  size_t input_end;
  size_t output_start;
  size_t output_end;
  size_t input_start_character;
  size_t input_end_character;
  size_t output_start_character;
  size_t output_end_character;
} dbt_repair_span;

/* A run of lost characters: the U+FFFD at `output` of the repaired text, in
 * the changed stretch of the input from `input_start` to `input_end`, in
 * bytes and in characters, for `bytes` bytes at least. */
typedef struct dbt_repair_loss {
  size_t output;
  size_t input_start;
  size_t input_end;
  size_t output_character;
  size_t input_start_character;
  size_t input_end_character;
  int64_t bytes;
} dbt_repair_loss;

/* A repair fed a text in pieces. */
typedef struct dbt_repairer dbt_repairer;

/* NULL when out of memory. */
DBT_API dbt_repairer* dbt_repairer_new(void);
DBT_API void dbt_repairer_free(dbt_repairer* repairer);
/* Back to the state of a new repairer (the storage it has is kept). */
DBT_API void dbt_repairer_reset(dbt_repairer* repairer);
/* Feeds the next piece of the text's UTF-8 (a character may be cut between
 * pieces). */
DBT_API dbt_status dbt_repairer_feed(dbt_repairer* repairer, const void* data, size_t size);
/* Repairs the text fed so far, taken as the whole: DBT_BAD_ARGUMENT when it
 * is not UTF-8 (lone surrogates, as Python's "surrogatepass" writes them,
 * are taken as characters). The text, spans and losses below are those of
 * the last result, until the next feed or reset. */
DBT_API dbt_status dbt_repairer_result(dbt_repairer* repairer, dbt_repair_result* result);
/* The text after the repair, as UTF-8: gives its size, and writes it to
 * `out` only when it fits in `room`. */
DBT_API size_t dbt_repairer_text(const dbt_repairer* repairer, void* out, size_t room);
/* The changed stretches, in order: gives their count, and writes the first
 * `count` of them to `out`. */
DBT_API size_t dbt_repairer_spans(const dbt_repairer* repairer, dbt_repair_span* out, size_t count);
/* The runs of lost characters, in order, likewise. */
DBT_API size_t dbt_repairer_losses(const dbt_repairer* repairer, dbt_repair_loss* out,
                                   size_t count);

/* The repair of `size` bytes of UTF-8 at `data` at once: the result, and the
 * text to `output` (which may be NULL) when result->text_size fits in its
 * free room, DBT_ROOM_TOO_SMALL (the result given) when it does not. */
DBT_API dbt_status dbt_repair(const void* data, size_t size, dbt_buffer* output,
                              dbt_repair_result* result);

#ifdef __cplusplus
}
#endif

#endif /* DOUBLE_BYTE_H */

/* decode MAPPING FILE: writes FILE decoded with MAPPING ("cp950", "gb18030",
 * ...) as UTF-8 to standard output, strictly, through libdouble-byte as
 * installed or packaged; fed in pieces of 100 bytes, so that sequences are
 * cut between pieces. */
#include <double_byte.h>
#include <stdio.h>
#include <string.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
  if (argc != 3) {
    fprintf(stderr, "usage: decode MAPPING FILE\n");
    return 2;
  }
#ifdef _WIN32
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  dbt_mapping mapping;
  if (dbt_mapping_find(argv[1], strlen(argv[1]), &mapping) != DBT_OK) {
    fprintf(stderr, "decode: no mapping %s\n", argv[1]);
    return 2;
  }
  FILE* file = fopen(argv[2], "rb");
  if (file == NULL) {
    perror(argv[2]);
    return 1;
  }
  dbt_decoder* decoder = dbt_decoder_new(mapping, DBT_ERRORS_STRICT);
  if (decoder == NULL) return 1;
  static char piece[100];
  static char out[2 * sizeof piece + 8];
  dbt_status status = DBT_OK;
  for (;;) {
    size_t size = fread(piece, 1, sizeof piece, file);
    dbt_buffer output = {out, sizeof out, 0};
    status = size > 0 ? dbt_decoder_feed(decoder, piece, size, &output)
                      : dbt_decoder_finish(decoder, &output);
    fwrite(out, 1, output.used, stdout);
    if (status != DBT_OK || size == 0) break;
  }
  fclose(file);
  dbt_decoding result = {.size = sizeof result};
  dbt_decoder_result(decoder, &result);
  dbt_decoder_free(decoder);
  if (status != DBT_OK) {
    fprintf(stderr, "decode: %s at byte %lld\n", dbt_status_text(status),
            (long long)result.bad_offset);
    return 1;
  }
  return 0;
}

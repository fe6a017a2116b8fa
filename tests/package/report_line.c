/* report_line FILE: prints the line enc_detect prints for FILE, through
 * libdouble-byte as installed or packaged. */
#include <double_byte.h>
#include <stdio.h>
#include <string.h>
#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#endif

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: report_line FILE\n");
    return 2;
  }
#ifdef _WIN32
  /* The line ends in CR LF already. */
  _setmode(_fileno(stdout), _O_BINARY);
#endif
  FILE* file = fopen(argv[1], "rb");
  if (file == NULL) {
    perror(argv[1]);
    return 1;
  }
  static char data[1 << 20];
  size_t size = fread(data, 1, sizeof data, file);
  fclose(file);

  dbt_detection detection;
  dbt_status status = dbt_detect(data, size, &detection);
  if (status != DBT_OK) {
    fprintf(stderr, "dbt_detect: %s\n", dbt_status_text(status));
    return 1;
  }
  char line[4096];
  size_t length = dbt_report_line(&detection, argv[1], strlen(argv[1]), line, sizeof line);
  if (length > sizeof line) return 1;
  fwrite(line, 1, length, stdout);
  return 0;
}

// The reading end of a named pipe, for the cases where b5_norm writes its
// output to \\.\pipe\NAME: makes the pipe, says "ready" on standard output,
// waits for the writer, reads at most LIMIT bytes (all with -1), PAUSE
// milliseconds before each read of at most 4096 (0 when not given), closes
// the pipe and says how many bytes it read.
#include <windows.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) return 2;
  long long limit = std::atoll(argv[2]);
  DWORD pause = argc == 4 ? static_cast<DWORD>(std::atol(argv[3])) : 0;
  HANDLE pipe = CreateNamedPipeA(argv[1], PIPE_ACCESS_INBOUND, PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096,
                                 4096, 0, nullptr);
  if (pipe == INVALID_HANDLE_VALUE) return 1;
  std::printf("ready\n");
  std::fflush(stdout);
  if (ConnectNamedPipe(pipe, nullptr) == 0 && GetLastError() != ERROR_PIPE_CONNECTED) return 1;
  long long total = 0;
  char buffer[4096];
  while (limit < 0 || total < limit) {
    DWORD want = sizeof buffer;
    if (limit >= 0 && limit - total < static_cast<long long>(want))
      want = static_cast<DWORD>(limit - total);
    DWORD got = 0;
    if (pause > 0) Sleep(pause);
    if (ReadFile(pipe, buffer, want, &got, nullptr) == 0 || got == 0) break;
    total += got;
  }
  CloseHandle(pipe);
  std::printf("read %lld\n", total);
  return 0;
}

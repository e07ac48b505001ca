// A process for the process utilities' tests to find and end: it waits up to a minute.
#include <windows.h>

int main() {
  Sleep(60000);
  return 0;
}

/* main_thread_ends PIDFILE TICKFILE [ignore-term]
 * Writes its pid, then ends its main thread while a second thread goes on
 * appending a byte to TICKFILE every 50 ms: the process then shows as a
 * zombie in /proc/PID/stat although it runs. */
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

static const char* ticks;

static void* Tick(void* unused) {
  (void)unused;
  for (;;) {
    int fd = open(ticks, O_WRONLY | O_APPEND | O_CREAT, 0644);
    if (fd >= 0) {
      if (write(fd, "t", 1) < 0) perror("write");
      close(fd);
    }
    usleep(50000);
  }
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  ticks = argv[2];
  if (argc > 3 && strcmp(argv[3], "ignore-term") == 0) signal(SIGTERM, SIG_IGN);
  pthread_t thread;
  if (pthread_create(&thread, NULL, Tick, NULL) != 0) return 1;
  FILE* pid = fopen(argv[1], "w");
  if (pid == NULL) return 1;
  fprintf(pid, "%d\n", (int)getpid());
  fclose(pid);
  pthread_exit(NULL);
}

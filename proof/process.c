/* The process's start, for the proof alone: prove.sh has Frama-C read this
 * file, which includes the module, and WP proves main as the program's entry
 * point, where every variable, the module's fd and the ghost record
 * (include/device.h) alike, holds its initial value.  So the state that both
 * functions require (fd == held, no sleep due) is shown to be the one the
 * process starts in rather than assumed: an fd that starts at anything but -1
 * fails assert start and the requires of the first call, whichever it is.
 * Nothing builds this file. */
#include "noisetap.cpp" // NOLINT(bugprone-suspicious-include): the module, read as C

/*@ assigns fd, errno, held, opens, reads, closes, short_read, sleep_due,
      closed_fd, close_result;
*/
int main(int argc, char **argv)
{
  unsigned char byte;

  (void)argv;
  //@ assert start: fd == -1 && held == -1 && sleep_due == 0;
  if (argc > 1) {
    randombytes(&byte, 1);
    return 0;
  }
  return randombytes_close();
}

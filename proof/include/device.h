/* What a proof run assumes of the device beyond POSIX, and the ghost record
 * in which the contracts of fcntl.h and unistd.h keep the module's calls.
 * None of this is part of the C library; Frama-C alone reads it.
 *
 * prove.sh chooses the assumption with one of these macros:
 *   (none)                 nothing: open and read may fail for ever, and
 *                          the proof says what holds if a call returns;
 *   DEVICE_DELIVERS        open succeeds and every read delivers 1 .. count
 *                          bytes, so the loops can be shown to end;
 *   DEVICE_DELIVERS_ALL    as DEVICE_DELIVERS, and every read delivers all
 *                          count bytes asked for. */
#ifndef NOISETAP_PROOF_DEVICE_H
#define NOISETAP_PROOF_DEVICE_H

#if defined DEVICE_DELIVERS_ALL
/*@ predicate device_delivers = \true;
    predicate device_delivers_all = \true; */
#elif defined DEVICE_DELIVERS
/*@ predicate device_delivers = \true;
    predicate device_delivers_all = \false; */
#else
/*@ predicate device_delivers = \false;
    predicate device_delivers_all = \false; */
#endif

/* The descriptor the last open returned, until it is given to close; -1
 * while there is none.  open requires it -1, read and close require their
 * descriptor to be it: the module opens only while it holds nothing, and
 * reads and closes only what it opened.  A close releases the number even
 * when it fails, as Linux does. */
/*@ ghost int held = -1; */

/* How many times open, read and close have been called.  Frama-C 25 has no
 * ghost integers, so they are 64-bit counters that wrap, and since() gives
 * the calls between two of their values modulo 2^64. */
/*@ ghost unsigned long long opens = 0; */
/*@ ghost unsigned long long reads = 0; */
/*@ ghost unsigned long long closes = 0; */
/*@ logic integer since(unsigned long long then, unsigned long long now) =
      now >= then ? now - then : now - then + 18446744073709551616;
*/

/* Set by a read that delivers fewer bytes than it asked for, and never
 * cleared: every read since some point was full when it was clear then and
 * still is. */
/*@ ghost int short_read = 0; */

/* Set by an open that fails and a read that yields nothing, cleared by
 * sleep(1); open and read require it clear, sleep requires it set.  So no
 * try follows a failed one without a sleep of one second in between, and
 * nothing else sleeps. */
/*@ ghost int sleep_due = 0; */

/* The descriptor the last close was given, and what that close returned. */
/*@ ghost int closed_fd = -1; */
/*@ ghost int close_result = 0; */

#endif

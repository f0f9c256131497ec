/* What a proof run assumes of the device beyond POSIX, and the ghost state
 * in which the contracts of fcntl.h and unistd.h record the module's calls.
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

/* Set by an open that fails and a read that yields nothing, cleared by
 * sleep(1); open and read require it clear.  So no try follows a failed one
 * without a sleep of one second in between. */
/*@ ghost int sleep_due; */

/* The descriptor the last close was given, and what that close returned. */
/*@ ghost int closed_fd; */
/*@ ghost int close_result; */

#endif

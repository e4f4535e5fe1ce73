// SPDX-License-Identifier: MIT
/*
 * adpcm68: ADPCM68 streams (headerless 4-bit IMA ADPCM, two codes a byte,
 * high nibble first, starting state zero) to and from 16-bit mono WAV files,
 * and a recorder of the default audio input.
 *
 * Every path is a NUL-terminated UTF-16 string that the library only reads
 * and never keeps. The library prints nothing and keeps no state between
 * calls, except the recording between Start and Stop.
 *
 * Threads: every function may be called from any thread, and all of them
 * at once. The conversions share nothing; the process has one recording,
 * and Start and Stop take turns on it (a Start while one is in place
 * returns 1).
 *
 * Paths are char16_t, which C has from C11 (<uchar.h>) and C++ from C++11:
 * compile with -std=c11 / -std=c++11 or later. On Windows they are wchar_t.
 */
#ifndef ADPCM68_H
#define ADPCM68_H

#include <stdint.h>

#include "adpcm68/version.h"

#if defined(_WIN32)
typedef wchar_t ADPCM68Char; /* 16 bits on Windows: L"..." works as it is */
#elif defined(__cplusplus)
typedef char16_t ADPCM68Char; /* u"..." */
#else
#include <uchar.h>
typedef char16_t ADPCM68Char; /* u"..." */
#endif

#if defined(_WIN32)
#if defined(ADPCM68_BUILDING)
#define ADPCM68_API __declspec(dllexport)
#else
#define ADPCM68_API __declspec(dllimport)
#endif
#else
#define ADPCM68_API __attribute__((visibility("default")))
#endif

/*
 * The platform API's calling convention (WINAPI): stdcall on 32-bit x86
 * Windows, where the function removes its arguments from the stack, as a C#
 * host's default DllImport and every WINAPI function pointer expect; x86-64
 * and ARM have one convention, and so does every other platform.
 */
#if defined(_WIN32) && (defined(_M_IX86) || defined(__i386__))
#define ADPCM68_CALL __stdcall
#else
#define ADPCM68_CALL
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* The one success code. */
#define ADPCM68_OK 999

/*
 * Encodes the 16-bit mono PCM WAV file `source` (any sample rate) into the
 * ADPCM68 stream file `target`: (data bytes / 4) bytes, the last sample of an
 * odd count dropped. An input that is not such a WAV file, or that cannot be
 * read, leaves no target; a target that exists afterwards is always whole.
 * Returns 999 in every case: success shows as the target being written.
 * Each path's multibyte form may take at most 199 bytes.
 */
ADPCM68_API int32_t ADPCM68_CALL WAV2ADPCM68(const ADPCM68Char* source, const ADPCM68Char* target);

/*
 * Decodes the ADPCM68 stream file `source` (every byte two samples) into the
 * WAV file `target`: the canonical 44-byte header for 44100 Hz 16-bit mono,
 * then 4 bytes a stream byte. A source that cannot be read, or one too long
 * for a WAV header to describe (over 1073741812 bytes), leaves no target; a
 * target that exists afterwards is always whole. Safe to call from several
 * threads at once. Returns 999 in every case.
 * Each path's multibyte form may take at most 199 bytes.
 */
ADPCM68_API int32_t ADPCM68_CALL ADPCM682WAV(const ADPCM68Char* source, const ADPCM68Char* target);

/*
 * Starts recording the default audio input into the WAV file `path` (no
 * length limit), 44100 Hz 16-bit mono, in whole one-second blocks of 88200
 * bytes; the file holds a placeholder header until Stop. Returns 999 when
 * recording has started, or the step that failed:
 *   1  the file cannot be created, no input device can be opened, or a
 *      recording (or a failed start) is already in place;
 *   2  the capture buffer cannot be queued;
 *   3  capture cannot start.
 * After 2 or 3, and after 1 when the file was created, call Stop to close
 * the device and finalise the file as an empty (or short) recording.
 */
ADPCM68_API int32_t ADPCM68_CALL ADPCMSoundRecorderStart(const ADPCM68Char* path);

/*
 * Stops recording, writes the final header and closes the file. Returns the
 * number of one-second blocks in the file, which its header states; a block
 * the device hands back partly filled at stop is completed with silence.
 * Returns 0, doing nothing, when no recording was started.
 */
ADPCM68_API int32_t ADPCM68_CALL ADPCMSoundRecorderStop(void);

#ifdef __cplusplus
}
#endif

#endif /* ADPCM68_H */

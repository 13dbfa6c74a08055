// Buffered byte streams over file descriptors: binary, no translation of
// CR, LF or 0x1A, each with a caller-supplied buffer.
#pragma once

#include <cstddef>
#include <cstdint>

// Every stream transfers through a buffer of this size: reads fill it, and
// writes go out only once it is full. Each read or write costs the system
// a few microseconds beyond its bytes, so calls of 128 KB move a list at
// nearly the speed of copying it; a whole number of 4096-byte blocks, the
// pages and disk blocks they fill.
constexpr std::size_t STREAM_BUFFER_SIZE = 128 * 1024;
static_assert(STREAM_BUFFER_SIZE % 4096 == 0);

// A read buffer keeps room in front of its STREAM_BUFFER_SIZE bytes, where
// what is left unread of one block can be put before the next
// (stream_peek_joined): room for an unfinished line and the few bytes a
// bulk copy leaves after it.
constexpr std::size_t STREAM_CARRY_SIZE = 320;
constexpr std::size_t STREAM_READ_BUFFER_SIZE = STREAM_CARRY_SIZE + STREAM_BUFFER_SIZE;

// The line reader delivers at most this many bytes; longer lines arrive in
// pieces of this size.
constexpr std::size_t LINE_READ_MAX = 255;

// Room a line buffer needs: a full piece, the CR LF that normalization may
// add, and the NUL.
constexpr std::size_t LINE_BUFFER_SIZE = LINE_READ_MAX + 3;

// A stream written with stream_line_space needs room for one more line
// beyond its STREAM_BUFFER_SIZE bytes; it still writes that many at a time.
constexpr std::size_t STREAM_LINE_BUFFER_SIZE = STREAM_BUFFER_SIZE + LINE_BUFFER_SIZE;

// Where a read stream's bytes come from when not straight from its file (the
// member of a packed file): read gives up to n bytes, their count, 0 at the
// end, or one of the two failures below; close lets go of what it holds;
// taken tells how many bytes of the file the source has used so far.
struct StreamSource {
    std::ptrdiff_t (*read)(void* context, char* to, std::size_t n);
    void (*close)(void* context);
    std::int64_t (*taken)(void* context);
};
constexpr std::ptrdiff_t SOURCE_READ_FAILED = -1;  // reading the file failed
constexpr std::ptrdiff_t SOURCE_DAMAGED = -2;      // the bytes read make no sense

// Sees the bytes a write stream queues, in order, before they go out.
using StreamObserver = void (*)(void* context, const char* bytes, std::size_t n);

struct Stream {
    int fd = -1;
    char* buffer = nullptr;
    std::size_t pos = 0;  // next byte to read, or bytes held for writing
    std::size_t len = 0;  // bytes held for reading
    bool writing = false;
    bool at_end = false;
    bool failed = false;  // a read, write, flush or sync went wrong
    bool damaged = false; // and it was its source's data that failed
    std::int64_t written = 0;      // bytes written to the file
    std::int64_t flushed_to = 0;   // write-out to disk has been started up to here
    StreamObserver observer = nullptr;
    void* observer_context = nullptr;
    std::size_t observed = 0;  // bytes of the buffer the observer has seen
    const StreamSource* source = nullptr;
    void* source_context = nullptr;
    std::int64_t size = -1;  // the length of what it reads, when not its file's
};

// Opens a regular file for reading and returns its descriptor; -1 when it
// cannot be opened or is a directory, a device or any other kind of file.
// Opening cannot hang on a FIFO.
int open_regular_file(const char* name);

// Opens a regular file for reading, with a STREAM_READ_BUFFER_SIZE buffer;
// SUCCESS, or FAILURE when it cannot be opened or is a directory, a device or
// any other kind of file.
int stream_open_read(Stream* s, const char* name, char* buffer);

// Makes a stream of a descriptor that is already open: for reading, with a
// STREAM_READ_BUFFER_SIZE buffer, or for writing when `writing`.
void stream_attach(Stream* s, int fd, char* buffer, bool writing);

// From now on the read stream takes its bytes from `source`, which stream_close
// closes; `size` is their length, or -1 when the file's length stands for it.
void stream_read_from(Stream* s, const StreamSource* source, void* context, std::int64_t size);

// Reads the first block now, if none is held; FAILURE when that read failed.
int stream_prefetch(Stream* s);

// Starts reading a stream of a plain file (no source) from its first byte
// again; FAILURE when the file cannot be moved back to it.
int stream_rewind(Stream* s);

// Reads one line of at most LINE_READ_MAX bytes, through the LF (kept), and
// ends it with NUL. Returns the number of bytes read; 0 at the end of the
// file (or after a read error), leaving the line untouched.
std::size_t stream_read_line(Stream* s, char* line);

// Passes over the line stream_read_line would read; returns its length.
std::size_t stream_skip_line(Stream* s);

// The bytes read ahead and not yet delivered, refilled when there are none;
// *n is 0 at the end of the file. stream_skip then consumes n of them.
const char* stream_peek(Stream* s, std::size_t* n);
void stream_skip(Stream* s, std::size_t n);

// As stream_peek, but fewer than STREAM_CARRY_SIZE bytes left are first put
// in front of the next block, read now, so that one span holds both.
const char* stream_peek_joined(Stream* s, std::size_t* n);

// Queues bytes for writing. A failed write marks the stream failed.
void stream_write(Stream* s, const char* bytes, std::size_t n);
void stream_put_byte(Stream* s, char byte);

// Where the next line can be built in place in the write buffer (which must
// be STREAM_LINE_BUFFER_SIZE bytes): LINE_BUFFER_SIZE bytes of room, so a
// line needs no copy of its own. stream_commit then queues its n bytes.
char* stream_line_space(Stream* s);
void stream_commit(Stream* s, std::size_t n);

// The room at stream_line_space: the rest of the write buffer, never less
// than LINE_BUFFER_SIZE bytes. Inline, as it is asked once a line.
inline std::size_t stream_line_room(const Stream* s) { return STREAM_LINE_BUFFER_SIZE - s->pos; }

// The end of a read stream's buffer. A scan of bytes stream_peek gave may
// load any byte from them up to here; past the bytes peeked, none is the
// file's.
inline const char* stream_buffer_end(const Stream* s) { return s->buffer + STREAM_READ_BUFFER_SIZE; }

// From now on every byte queued is shown to observer (nullptr: to none), a
// buffer at a time as it goes out. The previous observer first sees what it
// has not seen yet, so each byte goes to the observer of its time.
void stream_observe(Stream* s, StreamObserver observer, void* context);

// Writes out what the buffer holds and forces the file to disk; SUCCESS or
// FAILURE.
int stream_sync(Stream* s);

// Writes out what the buffer holds and closes; SUCCESS, or FAILURE when
// anything failed.
// A stream that was never opened is skipped.
int stream_close(Stream* s);

// Length in bytes of what the stream reads: its source's size where known,
// else its open file's.
std::int64_t stream_length(const Stream* s);

// How far the reading has come, measured as stream_length measures: `done`
// (what the caller counts of it) where the length is the bytes read or its
// source's size, else (a source of unknown size, against the file's
// length) the bytes of the file its source has used. Inline, as it is
// asked once a command on.
inline std::int64_t stream_progress(const Stream* s, std::int64_t done)
{
    return s->source == nullptr || s->size >= 0 ? done : s->source->taken(s->source_context);
}

// True while the stream has a file open.
inline bool stream_is_open(const Stream* s) { return s->fd >= 0; }

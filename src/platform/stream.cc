// Buffered byte streams over read(2) and write(2).
#include "platform/stream.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/eintr.h"
#include "platform/reason.h"
#include "platform/status.h"

namespace {

// Writes all n bytes, riding out interruptions and short writes.
int write_all(int fd, const char* bytes, std::size_t n)
{
    while (n > 0) {
        ssize_t done = write(fd, bytes, n);
        if (done < 0) {
            if (errno == EINTR)
                continue;
            reason_note_error(errno);
            return FAILURE;
        }
        bytes += done;
        n -= static_cast<std::size_t>(done);
    }
    return SUCCESS;
}

// Reads the next block behind the carry room; its length, or 0 at the end
// of the file or on an error.
std::size_t read_block(Stream* s)
{
    if (s->at_end)
        return 0;
    if (s->source != nullptr) {
        std::ptrdiff_t got = s->source->read(s->source_context, s->buffer + STREAM_CARRY_SIZE, STREAM_BUFFER_SIZE);
        if (got > 0)
            return static_cast<std::size_t>(got);
        s->failed = got < 0;
        s->damaged = got == SOURCE_DAMAGED;
        s->at_end = true;
        return 0;
    }
    for (;;) {
        ssize_t got = read(s->fd, s->buffer + STREAM_CARRY_SIZE, STREAM_BUFFER_SIZE);
        if (got > 0)
            return static_cast<std::size_t>(got);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            reason_note_error(errno);
            s->failed = true;
        }
        s->at_end = true;
        return 0;
    }
}

// Refills the read buffer; false at the end of the file or on an error.
bool refill(Stream* s)
{
    std::size_t got = read_block(s);
    if (got == 0)
        return false;
    s->pos = STREAM_CARRY_SIZE;
    s->len = STREAM_CARRY_SIZE + got;
    return true;
}

// A long file is sent to the disk in pieces while it is being written, so
// the final fsync has little left to do.
constexpr std::int64_t WRITE_OUT_STEP = 4 << 20;

void start_write_out(Stream* s)
{
#if defined(__linux__)
    if (s->written - s->flushed_to < WRITE_OUT_STEP)
        return;
    // Only a hint: a failure here leaves the work to fsync, which reports.
    sync_file_range(s->fd, s->flushed_to, s->written - s->flushed_to, SYNC_FILE_RANGE_WRITE);
    s->flushed_to = s->written;
#else
    (void)s;
#endif
}

void show_observer(Stream* s)
{
    if (s->observer != nullptr && s->pos > s->observed)
        s->observer(s->observer_context, s->buffer + s->observed, s->pos - s->observed);
    s->observed = s->pos;
}

int flush(Stream* s)
{
    if (!s->writing)
        return s->failed ? FAILURE : SUCCESS;
    show_observer(s);
    s->observed = 0;
    if (s->pos > 0 && !s->failed) {
        if (write_all(s->fd, s->buffer, s->pos) != SUCCESS) {
            s->failed = true;
        } else {
            s->written += static_cast<std::int64_t>(s->pos);
            start_write_out(s);
        }
    }
    s->pos = 0;
    return s->failed ? FAILURE : SUCCESS;
}

// Opens name and returns its descriptor, or -1 when it cannot be opened or is
// not a regular file (a directory, a device, a FIFO). Non-blocking at first,
// so that opening a FIFO cannot hang.
int open_regular(const char* name, int flags)
{
    reason_clear();
    int fd = retry_on_eintr([&] { return open(name, flags | O_NONBLOCK | O_CLOEXEC, 0666); });
    if (fd < 0) {
        reason_note_error(errno);
        return -1;
    }
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return -1;
    }
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

} // namespace

int open_regular_file(const char* name)
{
    return open_regular(name, O_RDONLY);
}

int stream_open_read(Stream* s, const char* name, char* buffer)
{
    int fd = open_regular(name, O_RDONLY);
    if (fd < 0)
        return FAILURE;
    stream_attach(s, fd, buffer, false);
    return SUCCESS;
}

void stream_attach(Stream* s, int fd, char* buffer, bool writing)
{
    *s = Stream{};
    s->fd = fd;
    s->buffer = buffer;
    s->writing = writing;
}

void stream_read_from(Stream* s, const StreamSource* source, void* context, std::int64_t size)
{
    s->source = source;
    s->source_context = context;
    s->size = size;
}

int stream_rewind(Stream* s)
{
    if (s->source != nullptr || s->writing || lseek(s->fd, 0, SEEK_SET) != 0) {
        reason_note_error(s->source != nullptr || s->writing ? EINVAL : errno);
        s->failed = true;
        return FAILURE;
    }
    stream_attach(s, s->fd, s->buffer, false);
    return SUCCESS;
}

int stream_prefetch(Stream* s)
{
    if (s->pos == s->len)
        refill(s);
    return s->failed ? FAILURE : SUCCESS;
}

namespace {

// Takes one line of at most LINE_READ_MAX bytes, through the LF, copying it
// to line unless that is null.
std::size_t take_line(Stream* s, char* line)
{
    std::size_t n = 0;
    for (;;) {
        if (s->pos == s->len && !refill(s))
            break;
        std::size_t room = LINE_READ_MAX - n;
        std::size_t avail = s->len - s->pos;
        std::size_t take = avail < room ? avail : room;
        const char* from = s->buffer + s->pos;
        const void* lf = std::memchr(from, '\n', take);
        if (lf != nullptr)
            take = static_cast<std::size_t>(static_cast<const char*>(lf) - from) + 1;
        if (line != nullptr)
            std::memcpy(line + n, from, take);
        s->pos += take;
        n += take;
        if (lf != nullptr || n == LINE_READ_MAX)
            break;
    }
    return n;
}

} // namespace

std::size_t stream_read_line(Stream* s, char* line)
{
    std::size_t n = take_line(s, line);
    if (n > 0)
        line[n] = '\0';
    return n;
}

std::size_t stream_skip_line(Stream* s)
{
    return take_line(s, nullptr);
}

const char* stream_peek(Stream* s, std::size_t* n)
{
    *n = s->pos < s->len || refill(s) ? s->len - s->pos : 0;
    return s->buffer + s->pos;
}

void stream_skip(Stream* s, std::size_t n)
{
    s->pos += n;
}

const char* stream_peek_joined(Stream* s, std::size_t* n)
{
    std::size_t rest = s->len - s->pos;
    if (rest < STREAM_CARRY_SIZE && !s->at_end) {
        std::memmove(s->buffer + STREAM_CARRY_SIZE - rest, s->buffer + s->pos, rest);
        s->pos = STREAM_CARRY_SIZE - rest;
        s->len = STREAM_CARRY_SIZE + read_block(s);
    }
    *n = s->len - s->pos;
    return s->buffer + s->pos;
}

void stream_write(Stream* s, const char* bytes, std::size_t n)
{
    while (n > 0) {
        std::size_t room = STREAM_BUFFER_SIZE - s->pos;
        std::size_t take = n < room ? n : room;
        std::memcpy(s->buffer + s->pos, bytes, take);
        s->pos += take;
        bytes += take;
        n -= take;
        if (s->pos == STREAM_BUFFER_SIZE)
            flush(s);
    }
}

char* stream_line_space(Stream* s)
{
    return s->buffer + s->pos;
}

// Hot: bench BM_WriteLine; agreement test Stream.WritesGoOutAWholeBufferAtATime.
void stream_commit(Stream* s, std::size_t n)
{
    s->pos += n;
    if (s->pos < STREAM_BUFFER_SIZE)
        return;
    // Write the full buffer and carry the overhang to the front.
    std::size_t over = s->pos - STREAM_BUFFER_SIZE;
    s->pos = STREAM_BUFFER_SIZE;
    flush(s);
    std::memmove(s->buffer, s->buffer + STREAM_BUFFER_SIZE, over);
    s->pos = over;
}

void stream_observe(Stream* s, StreamObserver observer, void* context)
{
    show_observer(s);
    s->observer = observer;
    s->observer_context = context;
}

void stream_put_byte(Stream* s, char byte)
{
    stream_write(s, &byte, 1);
}

int stream_sync(Stream* s)
{
    if (flush(s) == SUCCESS && retry_on_eintr([&] { return fsync(s->fd); }) != 0) {
        reason_note_error(errno);
        s->failed = true;
    }
    return s->failed ? FAILURE : SUCCESS;
}

int stream_close(Stream* s)
{
    if (!stream_is_open(s))
        return SUCCESS;
    flush(s);
    if (s->source != nullptr)
        s->source->close(s->source_context);
    s->source = nullptr;
    // A file that was only read loses nothing when its close fails.
    if (close(s->fd) != 0 && errno != EINTR) {
        if (s->writing && !s->failed)
            reason_note_error(errno);
        s->failed = true;
    }
    s->fd = -1;
    return s->failed ? FAILURE : SUCCESS;
}

std::int64_t stream_length(const Stream* s)
{
    if (s->size >= 0)
        return s->size;
    struct stat st;
    if (fstat(s->fd, &st) != 0)
        return 0;
    return static_cast<std::int64_t>(st.st_size);
}

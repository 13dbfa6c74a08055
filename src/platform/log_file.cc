// The log: a descriptor opened with O_APPEND and a line built in fixed
// storage, written with one call.
#include "platform/log_file.h"

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/eintr.h"
#include "platform/entry.h"
#include "platform/reason.h"
#include "platform/status.h"

namespace {

int log_fd = -1;
char line[LOG_LINE_SIZE];

const char* const MONTHS[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

} // namespace

int log_open(const char* name)
{
    log_close();
    // Another user who may write the log's directory must not make a run
    // append to a file elsewhere, nor stop it on a FIFO.
    int fd = open_to_append(name);
    if (fd < 0)
        return FAILURE;
    // A second name could make the log another file's, and a device or
    // pipe is no log a person can read back; no call failed.
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_nlink != 1) {
        close(fd);
        return FAILURE;
    }
    log_fd = fd;
    // A line cut short (by a full disk) would run into this run's first.
    char last = '\n';
    if (st.st_size > 0 && retry_on_eintr([&] { return pread(fd, &last, 1, st.st_size - 1); }) == 1 && last != '\n' &&
        retry_on_eintr([&] { return write(fd, "\n", 1); }) != 1) {
        reason_note_error(errno);
        log_close();
        return FAILURE;
    }
    return SUCCESS;
}

bool log_is_open()
{
    return log_fd >= 0;
}

int log_write(char kind, const char* text)
{
    if (log_fd < 0)
        return SUCCESS;
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    int n = std::snprintf(line, sizeof line, "%c %02d %s %02d:%02d:%02d [%ld] %s", kind, local.tm_mday,
                          MONTHS[local.tm_mon % 12], local.tm_hour, local.tm_min, local.tm_sec,
                          static_cast<long>(getpid()), text);
    std::size_t length = n < 0 ? 0 : static_cast<std::size_t>(n);
    if (length > sizeof line - 2)
        length = sizeof line - 2;  // cut, and still one line
    // A name with a line end or other control byte must not start a line.
    for (std::size_t i = 0; i < length; ++i)
        if (static_cast<unsigned char>(line[i]) < 0x20 || line[i] == 0x7F)
            line[i] = '?';
    line[length++] = '\n';
    // One call, never resumed: a second write could land after another run's line.
    ssize_t written = retry_on_eintr([&] { return write(log_fd, line, length); });
    if (written == static_cast<ssize_t>(length))
        return SUCCESS;
    reason_note_error(written < 0 ? errno : ENOSPC);
    return FAILURE;
}

void log_close()
{
    if (log_fd >= 0)
        close(log_fd);
    log_fd = -1;
}

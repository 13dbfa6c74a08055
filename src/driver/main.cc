// splicer: brings a nodelist up to date with its nodediff.
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

#include "console/console.h"
#include "driver/run.h"

namespace {

// A closed standard descriptor would be taken by the next file opened: the
// keyboard would read the nodelist, or the console write into the new one.
void open_missing_standard_fds()
{
    for (int fd = 0; fd <= 2; ++fd)
        if (fcntl(fd, F_GETFD) < 0 && errno == EBADF) {
            int null = open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
            if (null >= 0 && null != fd) {
                dup2(null, fd);
                close(null);
            }
        }
}

} // namespace

int main(int argc, char** argv)
{
    open_missing_standard_fds();
    console_start();
    return splicer_main(argc, argv);
}

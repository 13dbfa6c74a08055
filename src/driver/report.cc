// Failure messages: "Could not " and its verb in light green, the name in
// yellow.
#include "driver/report.h"

#include "console/console.h"
#include "driver/state.h"

namespace {

// A name in yellow, then what is said of it in the attribute given.
void say_of(const char* name, int attribute, const char* text)
{
    color_puts_name(ATTR_YELLOW, name);
    color_puts(attribute, text);
}

} // namespace

void report_could_not_do(const char* name, const char* verb)
{
    color_puts(ATTR_LIGHT_GREEN, "Could not ");
    con_puts(verb);
    color_puts_name(ATTR_YELLOW, name);
    color_puts(ATTR_LIGHT_GREEN, ".\r\n");
}

void report_read_failure(const char* name, bool damaged)
{
    report_could_not_do(name, damaged ? "unpack " : "read ");
}

void report_could_not(const char* name, bool creating)
{
    report_could_not_do(name, creating ? "create " : "open ");
}

void report_mismatch(const char* nodediff, const char* nodelist)
{
    say_of(nodediff, ATTR_LIGHT_GREEN, " doesn't match ");
    say_of(nodelist, ATTR_LIGHT_GREEN, ".\r\n");
}

void report_busy(const char* pattern)
{
    say_of(pattern, ATTR_LIGHT_GREEN, " is being updated by another run.\r\n");
}

void report_changed(const char* name)
{
    say_of(name, ATTR_LIGHT_GREEN, " changed during the run; it stays.\r\n");
}

void report_fails_own_check(const char* name)
{
    say_of(name, ATTR_LIGHT_GREEN, " fails its own CRC check.\r\n");
}

void report_up_to_date(const char* name)
{
    say_of(name, ATTR_CYAN, " is up to date.\r\n");
}

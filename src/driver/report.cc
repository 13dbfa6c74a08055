// Failure messages: "Could not " and its verb in light green, the name in
// yellow.
#include "driver/report.h"

#include "console/console.h"
#include "driver/state.h"

void report_could_not_do(const char* name, const char* verb)
{
    color_puts(ATTR_LIGHT_GREEN, "Could not ");
    con_puts(verb);
    color_puts_name(ATTR_YELLOW, name);
    color_puts(ATTR_LIGHT_GREEN, ".\r\n");
}

void report_could_not(const char* name, bool creating)
{
    report_could_not_do(name, creating ? "create " : "open ");
}

void report_mismatch()
{
    color_puts_name(ATTR_YELLOW, nodediff_name);
    color_puts(ATTR_LIGHT_GREEN, " doesn't match ");
    color_puts_name(ATTR_YELLOW, nodelist_name);
    color_puts(ATTR_LIGHT_GREEN, ".\r\n");
}

void report_busy(const char* pattern)
{
    color_puts_name(ATTR_YELLOW, pattern);
    color_puts(ATTR_LIGHT_GREEN, " is being updated by another run.\r\n");
}

void report_changed(const char* name)
{
    color_puts_name(ATTR_YELLOW, name);
    color_puts(ATTR_LIGHT_GREEN, " changed during the run; it stays.\r\n");
}

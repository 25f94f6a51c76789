// Marks code that also runs in the naming helper: a process that shares this one's memory on a stack
// of its own, where only system calls are safe and no sanitizer may keep state. Such code allocates
// nothing and calls nothing but the C library's system-call wrappers and other code marked so.
#pragma once

#define SYSTEM_CALLS_ONLY __attribute__((no_sanitize("address", "undefined")))

// Per-thread state of the kernel emulation uses the initial-exec model: the library is
// often loaded late (a COM module that reaches drivers pulls it in through dlopen), and
// the dynamic model's lazily allocated blocks are invisible to the leak checker's scan of
// thread-local storage. The state is small enough for the static TLS reserve.
#pragma once

#define KZ_WDM_TLS __attribute__((tls_model("initial-exec")))

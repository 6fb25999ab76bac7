// The export mark of the common-mechanisms library. The library hides its symbols; the
// classes marked with it are exported, with their type information and virtual tables,
// so that a run-time type test (dynamic_cast, typeid) on them gives the same answer in
// every module of a process.
#pragma once

#define KZCOMMONMECHANISMS_API __attribute__((visibility("default")))

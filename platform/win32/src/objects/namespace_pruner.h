// Private namespaces of test processes ("kztest-<pid>") would pile up in /dev/shm, since
// nothing detaches a process that ends. Each attach therefore removes the test
// namespaces that no running process uses any more, with their mapping segments: a
// namespace is kept while one of its process records belongs to a live process.
#pragma once

#include <string>

namespace kzwin::objects {

class NamespacePruner {
public:
    // `own` is the segment of the attaching process ("/kzobj-..."), which is never pruned.
    static void PruneDeadTestNamespaces(const std::string& own);

private:
    static void PruneIfDead(const std::string& segment);
    static void UnlinkWithMappings(const std::string& segment);
};

} // namespace kzwin::objects

// Private namespaces (a test process makes one each, "kztest-<pid>") would pile up in
// /dev/shm, since nothing detaches a process that ends. Each attach therefore removes
// the namespaces that no running process uses any more, with their mapping segments. A
// namespace is kept while one of its process records belongs to a live process; one
// with none holds nothing worth keeping, since every object dies with its last handle
// and every handle with its process.
#pragma once

#include <string>

namespace kzwin::objects {

class NamespacePruner {
public:
    // `own` is the segment of the attaching process ("/kzobj-..."), which is never pruned.
    static void PruneDeadNamespaces(const std::string& own);

private:
    static void PruneIfDead(const std::string& segment);
    static void UnlinkWithMappings(const std::string& segment);
};

} // namespace kzwin::objects

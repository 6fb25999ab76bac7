/*
 * Gives objects private to this process handles in the shared handle table. The shared object slot
 * holds only a number, since a pointer would mean nothing in another process; the objects
 * themselves sit in a table in this process's memory. InsertLocalHandle adds the object there and
 * stores its id in a new slot, and LocalObjectOfHandle reads the id back under the dispatcher lock
 * and then looks the object up. The table has its own mutex, held for one table operation at a
 * time.
 */
#include "objects/local_handles.h"

#include <mutex>
#include <vector>

#include "kzwin/error.h"
#include "objects/kernel_scope.h"
#include "objects/named_objects.h"

namespace kzwin::objects {

namespace {

struct Table {
    std::mutex mutex;
    std::vector<std::shared_ptr<kzwin::detail::LocalObject>> objects; // slot 0 unused: ids start at 1
    // Ids given back by Take. Add uses these first, the latest one first, so the table grows only
    // when none is free.
    std::vector<uint32_t> free;
};

Table& TheTable()
{
    static Table* table = new Table; // handles may close during static teardown
    return *table;
}

} // namespace

uint32_t LocalObjects::Add(std::shared_ptr<kzwin::detail::LocalObject> object)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    // The empty entry at 0 makes the first id 1 and lets Get(0) return null without a special
    // case.
    if (t.objects.empty())
        t.objects.emplace_back();
    if (!t.free.empty()) {
        uint32_t id = t.free.back();
        t.free.pop_back();
        t.objects[id] = std::move(object);
        return id;
    }
    t.objects.push_back(std::move(object));
    return static_cast<uint32_t>(t.objects.size() - 1);
}

std::shared_ptr<kzwin::detail::LocalObject> LocalObjects::Get(uint32_t id)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    return id < t.objects.size() ? t.objects[id] : nullptr;
}

std::shared_ptr<kzwin::detail::LocalObject> LocalObjects::Take(uint32_t id)
{
    Table& t = TheTable();
    std::lock_guard<std::mutex> lock(t.mutex);
    // An empty slot is refused too, so taking the same id twice cannot put it on the free list
    // twice and hand it to two objects.
    if (id == 0 || id >= t.objects.size() || !t.objects[id])
        return nullptr;
    t.free.push_back(id);
    // Moving from a shared_ptr leaves it null, so the slot is empty again and the reference
    // belongs to the caller.
    return std::move(t.objects[id]);
}

} // namespace kzwin::objects

namespace kzwin::detail {

using namespace kzwin::objects;

HANDLE InsertLocalHandle(std::shared_ptr<LocalObject> object, DWORD access)
{
    if (!object) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    ObjectNamespace* ns = ObjectNamespace::Get();
    if (!ns)
        return nullptr;
    uint32_t id = LocalObjects::Add(std::move(object));
    DWORD error = 0;
    HANDLE handle = nullptr;
    {
        KernelScope k(*ns);
        uint32_t index = k.objects().Allocate(ObjectType::Local, {});
        if (index == kNone) {
            error = ERROR_NOT_ENOUGH_MEMORY;
        } else {
            ObjectSlot& slot = k.state().objects[index];
            slot.id = id;
            // The id is an index into this process's table only, so the slot records whose it is;
            // LocalObjectOfHandle refuses a slot with another owner.
            slot.process = k.selfRef();
            handle = k.handles().Insert(index, access, 0, &error);
            if (!handle)
                k.objects().Destroy(index); // releases the object once unlocked
        }
    }
    if (!handle) {
        if (error == ERROR_NOT_ENOUGH_MEMORY)
            LocalObjects::Take(id);
        SetLastError(error);
    }
    return handle;
}

std::shared_ptr<LocalObject> LocalObjectOfHandle(HANDLE handle, uint32_t kind, DWORD access)
{
    uint32_t id = 0;
    DWORD error = 0;
    if (!VisitObject(
            handle, ObjectType::Local, access,
            [&id](KernelScope& k, const ObjectSlot& slot, uint32_t) -> DWORD {
                id = slot.id;
                return slot.process == k.selfRef() ? 0 : ERROR_INVALID_HANDLE;
            },
            &error))
        return nullptr;
    std::shared_ptr<LocalObject> object = error ? nullptr : LocalObjects::Get(id);
    if (object && object->Kind() != kind)
        object = nullptr;
    // Everything but a lack of access is reported as a bad handle: another type, another process's
    // slot, an id with no object, or the wrong kind.
    if (!object)
        SetLastError(error == ERROR_ACCESS_DENIED ? ERROR_ACCESS_DENIED : ERROR_INVALID_HANDLE);
    return object;
}

} // namespace kzwin::detail

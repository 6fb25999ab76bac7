// Callback objects: names, the order of notification, single-routine objects,
// unregistration during a notification and permanence.
#include <gtest/gtest.h>

#include <string>

#include "kzwdm/ex.h"
#include "kzwdm/zw.h"

namespace {

// Exercises callback objects from creation by name to removal. Each routine is registered with a
// context pointer into the test's own stack and appends a letter to a string there, so the string
// shows which routines ran and in what order. That is why registrations are undone before the test
// returns, either by the test or by a routine during a notification. Objects are reached through
// Create, and each successful call hands back a reference that the test must drop.
struct Log {
    std::string calls;
    PVOID registration = nullptr;
};

void Append(PVOID context, PVOID argument1, PVOID)
{
    // The cast is unchecked, so a routine registered with Append must pass the address of a pair
    // of exactly this type.
    auto* entry = static_cast<std::pair<Log*, char>*>(context);
    entry->first->calls += entry->second;
    // The argument is read as a pointer to a single character, with no terminator needed. Context
    // 'a' with argument '1' adds "a1"; a null argument adds just "a".
    if (argument1)
        entry->first->calls += *static_cast<const char*>(argument1);
}

// The attributes point at the local string, so both have to live until ExCreateCallback returns.
// With create FALSE the call can only open an existing name.
NTSTATUS Create(const char16_t* name, ULONG attributes, BOOLEAN create, BOOLEAN multiple, PCALLBACK_OBJECT* object)
{
    UNICODE_STRING text;
    RtlInitUnicodeString(&text, name);
    OBJECT_ATTRIBUTES oa;
    InitializeObjectAttributes(&oa, &text, attributes, nullptr, nullptr);
    return ExCreateCallback(object, &oa, create, multiple);
}

TEST(CallbackTest, RoutinesAreCalledInTheOrderTheyRegistered)
{
    PCALLBACK_OBJECT object = nullptr;
    ASSERT_EQ(Create(u"\\Callback\\OrderTest", OBJ_CASE_INSENSITIVE, TRUE, TRUE, &object), STATUS_SUCCESS);
    Log log;
    std::pair<Log*, char> a{&log, 'a'}, b{&log, 'b'}, c{&log, 'c'};
    PVOID ra = ExRegisterCallback(object, Append, &a);
    PVOID rb = ExRegisterCallback(object, Append, &b);
    PVOID rc = ExRegisterCallback(object, Append, &c);
    const char argument = '1';
    ExNotifyCallback(object, const_cast<char*>(&argument), nullptr);
    EXPECT_EQ(log.calls, "a1b1c1");
    // Removing the middle registration shows that the rest keep their order; the null argument
    // then leaves the digits out, giving "ac".
    ExUnregisterCallback(rb);
    log.calls.clear();
    ExNotifyCallback(object, nullptr, nullptr);
    EXPECT_EQ(log.calls, "ac");
    ExUnregisterCallback(ra);
    ExUnregisterCallback(rc);
    ObDereferenceObject(object);
}

TEST(CallbackTest, NamesOpenTheSameObjectAndStayInTheirDirectory)
{
    PCALLBACK_OBJECT first = nullptr, second = nullptr, missing = nullptr;
    ASSERT_EQ(Create(u"\\Callback\\{0EE65A18-CB27-4A83-80E0-A1BE37E1A4AF}_1", OBJ_CASE_INSENSITIVE | OBJ_PERMANENT,
                     TRUE, TRUE, &first),
              STATUS_SUCCESS);
    // Directory and name both differ in case from the first call, and create is FALSE, so success
    // can only come from finding the existing object.
    EXPECT_EQ(Create(u"\\callback\\{0ee65a18-cb27-4a83-80e0-a1be37e1a4af}_1", OBJ_CASE_INSENSITIVE, FALSE, TRUE,
                     &second),
              STATUS_SUCCESS);
    EXPECT_EQ(first, second);
    EXPECT_EQ(Create(u"\\Callback\\{0ee65a18-cb27-4a83-80e0-a1be37e1a4af}_1", 0, FALSE, TRUE, &missing),
              STATUS_OBJECT_NAME_NOT_FOUND)
        << "without OBJ_CASE_INSENSITIVE the case must match";
    EXPECT_EQ(Create(u"\\Callback\\Nothing", OBJ_CASE_INSENSITIVE, FALSE, TRUE, &missing),
              STATUS_OBJECT_NAME_NOT_FOUND);
    // Create is TRUE here and in the next check, so the refusal comes from the path and not from
    // the object being absent.
    EXPECT_EQ(Create(u"\\Elsewhere\\X", OBJ_CASE_INSENSITIVE, TRUE, TRUE, &missing), STATUS_OBJECT_PATH_NOT_FOUND);
    EXPECT_EQ(Create(u"\\Callback\\a\\b", OBJ_CASE_INSENSITIVE, TRUE, TRUE, &missing), STATUS_OBJECT_PATH_NOT_FOUND);
    // Both pointers are equal, but two successful calls gave two references, and each has to be
    // dropped.
    ObDereferenceObject(first);
    ObDereferenceObject(second);
    // Permanent: still there without references.
    PCALLBACK_OBJECT again = nullptr;
    EXPECT_EQ(Create(u"\\Callback\\{0EE65A18-CB27-4A83-80E0-A1BE37E1A4AF}_1", OBJ_CASE_INSENSITIVE, FALSE, TRUE,
                     &again),
              STATUS_SUCCESS);
    EXPECT_EQ(again, first);
    ObDereferenceObject(again);
}

TEST(CallbackTest, TemporaryObjectLeavesWithItsLastReference)
{
    PCALLBACK_OBJECT object = nullptr;
    ASSERT_EQ(Create(u"\\Callback\\Temporary", OBJ_CASE_INSENSITIVE, TRUE, TRUE, &object), STATUS_SUCCESS);
    ObDereferenceObject(object);
    // Opening without creating matters: with create TRUE a fresh object would be made and the
    // check would prove nothing.
    EXPECT_EQ(Create(u"\\Callback\\Temporary", OBJ_CASE_INSENSITIVE, FALSE, TRUE, &object),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

TEST(CallbackTest, ObjectWithoutMultipleCallbacksTakesOneRoutine)
{
    PCALLBACK_OBJECT object = nullptr;
    ASSERT_EQ(Create(u"\\Callback\\Single", OBJ_CASE_INSENSITIVE, TRUE, FALSE, &object), STATUS_SUCCESS);
    Log log;
    std::pair<Log*, char> a{&log, 'a'};
    PVOID first = ExRegisterCallback(object, Append, &a);
    EXPECT_NE(first, nullptr);
    // The same routine and context are refused while the first registration stands; once it is
    // removed, the place is free again.
    EXPECT_EQ(ExRegisterCallback(object, Append, &a), nullptr);
    ExUnregisterCallback(first);
    PVOID second = ExRegisterCallback(object, Append, &a);
    EXPECT_NE(second, nullptr);
    ExUnregisterCallback(second);
    ObDereferenceObject(object);
}

struct SelfRemoving {
    std::string calls;
    PVOID own = nullptr;
    PVOID other = nullptr;
};

void RemoveSelfAndOther(PVOID context, PVOID, PVOID)
{
    auto* state = static_cast<SelfRemoving*>(context);
    state->calls += 's';
    // This removes the registration being called right now, and the next line removes one still
    // ahead in the same notification.
    ExUnregisterCallback(state->own);
    ExUnregisterCallback(state->other);
}

void Mark(PVOID context, PVOID, PVOID) { static_cast<SelfRemoving*>(context)->calls += 'o'; }

TEST(CallbackTest, RoutineMayUnregisterItselfAndLaterOnesDuringANotification)
{
    PCALLBACK_OBJECT object = nullptr;
    ASSERT_EQ(Create(u"\\Callback\\SelfRemoving", OBJ_CASE_INSENSITIVE, TRUE, TRUE, &object), STATUS_SUCCESS);
    SelfRemoving state;
    state.own = ExRegisterCallback(object, RemoveSelfAndOther, &state);
    // Registered second so that it is still to come when the first routine removes it; the other
    // way round, 'o' would be logged.
    state.other = ExRegisterCallback(object, Mark, &state);
    ExNotifyCallback(object, nullptr, nullptr);
    EXPECT_EQ(state.calls, "s") << "a routine unregistered during the notification is not called by it";
    ExNotifyCallback(object, nullptr, nullptr);
    EXPECT_EQ(state.calls, "s");
    ObDereferenceObject(object);
}

TEST(CallbackTest, MakingAPermanentObjectTemporaryLetsItGo)
{
    PCALLBACK_OBJECT object = nullptr;
    ASSERT_EQ(Create(u"\\Callback\\Permanent", OBJ_CASE_INSENSITIVE | OBJ_PERMANENT, TRUE, TRUE, &object),
              STATUS_SUCCESS);
    HANDLE handle = nullptr;
    // The handle holds its own reference, so the object can still be reached after the pointer
    // reference is dropped.
    ASSERT_EQ(KzObInsertObject(object, 0, &handle), STATUS_SUCCESS);
    ObDereferenceObject(object);
    // This ends the permanence only. The open handle still keeps the object, so the name goes when
    // the handle is closed.
    EXPECT_EQ(ZwMakeTemporaryObject(handle), STATUS_SUCCESS);
    EXPECT_EQ(ZwClose(handle), STATUS_SUCCESS);
    EXPECT_EQ(Create(u"\\Callback\\Permanent", OBJ_CASE_INSENSITIVE, FALSE, TRUE, &object),
              STATUS_OBJECT_NAME_NOT_FOUND);
}

} // namespace

// The assertion line of a failure code held by CKzHResult.
#include "KzHResult.h"

#include "KzLog.h"
#include "KzResultCodes.h"

namespace {

// Where the assertion line says it comes from: the library's result-code source.
constexpr DWORD kAssertModuleId = 8004;
constexpr DWORD kAssertArea = 1;
constexpr DWORD kAssertCategory = 4;
constexpr const char* kAssertSourceFile = ".\\src\\kzHResult";
constexpr INT kAssertLine = 301;
constexpr const char* kAssertFunction = "CKzHResult::_AssertWithFilenameAndLineIfPossible";

} // namespace

void CKzHResult::LogAssertion() const
{
    // In a wide format %s takes a wide string: the code's table text.
    KzLogTextW(kAssertModuleId, kAssertArea, kAssertCategory, KZ_LOG_LEVEL_NORMAL, kAssertSourceFile, kAssertLine,
               kAssertFunction, u"[ASSERT] --> hr = %s", KzGetResultText(m_hr));
}

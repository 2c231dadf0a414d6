#include "platform/system_settings.hpp"

#include <windows.h>

#include <shellapi.h>

namespace zilk::platform {

void open_documents_privacy_settings() {
    // The address goes to the shell's handler of the settings scheme; no program is named, so
    // nothing is looked up in the current folder or the path.
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_FLAG_NO_UI;
    info.lpVerb = L"open";
    info.lpFile = L"ms-settings:privacy-documents";
    info.nShow = SW_SHOWNORMAL;
    (void)ShellExecuteExW(&info);
}

} // namespace zilk::platform

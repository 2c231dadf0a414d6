#include "platform/folder_picker.hpp"
#include "platform/win32/wide.hpp"

#include <windows.h>

#include <objbase.h>
#include <shobjidl.h>

namespace zilk::platform {

std::optional<std::filesystem::path> pick_folder(void* owner, std::string_view title) {
    // The calling thread is a pool thread: the dialog gets an apartment of its own.
    HRESULT init = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    std::optional<std::filesystem::path> chosen;
    IFileOpenDialog* dialog = nullptr;
    if (SUCCEEDED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER,
                                   IID_PPV_ARGS(&dialog)))) {
        DWORD options = 0;
        dialog->GetOptions(&options);
        dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM);
        dialog->SetTitle(widen(title).c_str());
        IShellItem* item = nullptr;
        if (SUCCEEDED(dialog->Show(static_cast<HWND>(owner))) &&
            SUCCEEDED(dialog->GetResult(&item))) {
            PWSTR path = nullptr;
            if (SUCCEEDED(item->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
                chosen = std::filesystem::path(path);
                CoTaskMemFree(path);
            }
            item->Release();
        }
        dialog->Release();
    }
    if (SUCCEEDED(init)) {
        CoUninitialize();
    }
    return chosen;
}

} // namespace zilk::platform

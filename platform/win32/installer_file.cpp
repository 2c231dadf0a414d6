#include "platform/installer_file.hpp"
#include "platform/win32/wide.hpp"

#include <windows.h>

#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <optional>
#include <utility>

namespace zilk::platform {

namespace {

HANDLE handle_of(std::intptr_t native) {
    return reinterpret_cast<HANDLE>(native);
}

// The simple display name of the first signer's certificate of a verified file, or nothing.
std::optional<std::string> signer_name(HANDLE state) {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(state);
    if (!provider) {
        return std::nullopt;
    }
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (!signer || signer->csCertChain == 0 || !signer->pasCertChain ||
        !signer->pasCertChain[0].pCert) {
        return std::nullopt;
    }
    wchar_t name[256] = {};
    DWORD length = CertGetNameStringW(signer->pasCertChain[0].pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE,
                                      0, nullptr, name, 256);
    if (length <= 1) {
        return std::nullopt;
    }
    return narrow(std::wstring_view(name, length - 1));
}

} // namespace

Result<HeldFile> HeldFile::open(const std::filesystem::path& path) {
    // No write or delete sharing: the file cannot be replaced while it is held.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        return fail(system_error_text(GetLastError()));
    }
    return HeldFile(path, reinterpret_cast<std::intptr_t>(file));
}

void HeldFile::close() {
    if (native_ != reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE)) {
        CloseHandle(handle_of(native_));
        native_ = reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE);
    }
}

HeldFile::HeldFile(HeldFile&& other) noexcept
    : path_(std::move(other.path_)),
      native_(std::exchange(other.native_, reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE))) {
}

HeldFile& HeldFile::operator=(HeldFile&& other) noexcept {
    if (this != &other) {
        close();
        path_ = std::move(other.path_);
        native_ =
            std::exchange(other.native_, reinterpret_cast<std::intptr_t>(INVALID_HANDLE_VALUE));
    }
    return *this;
}

HeldFile::~HeldFile() {
    close();
}

Result<std::string> HeldFile::read_all() const {
    HANDLE file = handle_of(native_);
    LARGE_INTEGER start{};
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN)) {
        return fail(system_error_text(GetLastError()));
    }
    std::string bytes;
    char buffer[65536];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &got, nullptr)) {
            return fail(system_error_text(GetLastError()));
        }
        if (got == 0) {
            return bytes;
        }
        bytes.append(buffer, got);
    }
}

Publisher check_publisher(const HeldFile& file, std::string_view expected_signer) {
    std::wstring path = file.path().wstring();
    WINTRUST_FILE_INFO info{};
    info.cbStruct = sizeof info;
    info.pcwszFilePath = path.c_str();
    // The held handle, so that the file verified is the one that is started.
    info.hFile = handle_of(file.native());
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    LONG status = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    Publisher verdict = Publisher::other;
    if (status == 0) {
        auto name = signer_name(data.hWVTStateData);
        if (name && *name == expected_signer) {
            verdict = Publisher::zilk;
        }
    } else if (status == TRUST_E_PROVIDER_UNKNOWN || status == TRUST_E_SUBJECT_FORM_UNKNOWN ||
               status == TRUST_E_NOSIGNATURE) {
        verdict = Publisher::unsigned_file;
    }
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    return verdict;
}

} // namespace zilk::platform

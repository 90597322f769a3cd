// The Windows branch of files/: CreateFileW, ReadFile, WriteFile, FlushFileBuffers, then
// ReplaceFileW (or MoveFileExW) over the target; a plain rename fails over an existing file.
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <random>
#include <vector>

#include "files/Files.h"

namespace files {

namespace {

std::wstring Wide(const std::string& text) {
    if (text.empty()) return std::wstring();
    int length =
        ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
    std::wstring wide(static_cast<size_t>(length), L'\0');
    ::MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(),
                          length);
    return wide;
}

std::string Reason(DWORD error) {
    wchar_t* text = nullptr;
    DWORD length = ::FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, error, 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string reason;
    if (length > 0 && text != nullptr) {
        int size = ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0,
                                         nullptr, nullptr);
        reason.resize(static_cast<size_t>(size));
        ::WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), reason.data(), size,
                              nullptr, nullptr);
    }
    if (text != nullptr) ::LocalFree(text);
    while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                               reason.back() == ' ' || reason.back() == '.')) {
        reason.pop_back();
    }
    if (reason.empty()) reason = "error " + std::to_string(error);
    return reason;
}

class Handle {
public:
    explicit Handle(HANDLE handle) : handle_(handle) {}
    ~Handle() {
        if (handle_ != INVALID_HANDLE_VALUE) ::CloseHandle(handle_);
    }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    HANDLE Get() const { return handle_; }
    bool Close() {
        BOOL closed = ::CloseHandle(handle_);
        handle_ = INVALID_HANDLE_VALUE;
        return closed != 0;
    }

private:
    HANDLE handle_;
};

std::uint64_t SizeOf(DWORD high, DWORD low) {
    return (static_cast<std::uint64_t>(high) << 32) | low;
}

std::string FolderOf(const std::string& path) {
    size_t slash = path.find_last_of("/\\");
    if (slash == std::string::npos) return std::string();
    return path.substr(0, slash + 1);
}

}  // namespace

void ReadChunks(const std::string& fileName, const ChunkSink& onChunk, std::uint64_t maxSize) {
    const std::wstring name = Wide(fileName);
    WIN32_FILE_ATTRIBUTE_DATA attributes{};
    if (!::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &attributes)) {
        throw FileError(ErrorMessage("Cannot open file", fileName, Reason(::GetLastError())));
    }
    if (attributes.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
        throw FileError(ErrorMessage("Cannot open file", fileName, FolderReason()));
    }
    std::uint64_t size = SizeOf(attributes.nFileSizeHigh, attributes.nFileSizeLow);
    if (size > maxSize) {
        throw FileError(ErrorMessage("Cannot open file", fileName, TooLargeReason(size, maxSize)));
    }
    Handle file(::CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.Get() == INVALID_HANDLE_VALUE) {
        throw FileError(ErrorMessage("Cannot open file", fileName, Reason(::GetLastError())));
    }
    // Devices (NUL, COM1) and pipes are no disk files.
    if (::GetFileType(file.Get()) != FILE_TYPE_DISK) {
        throw FileError(ErrorMessage("Cannot open file", fileName, NotRegularReason()));
    }

    std::vector<char> buffer(ReadChunkSize);
    std::uint64_t total = 0;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(file.Get(), buffer.data(), static_cast<DWORD>(buffer.size()), &got,
                        nullptr)) {
            throw FileError(ErrorMessage("Cannot read file", fileName, Reason(::GetLastError())));
        }
        if (got == 0) return;
        total += got;
        if (total > maxSize) {
            throw FileError(
                ErrorMessage("Cannot read file", fileName, TooLargeReason(total, maxSize)));
        }
        onChunk(std::string_view(buffer.data(), got));
    }
}

void SaveReplacing(const std::string& fileName, std::string_view content) {
    const std::wstring target = Wide(fileName);
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        throw FileError(ErrorMessage("Cannot create file", fileName, FolderReason()));
    }
    // A read-only file stays protected, as it would with an in-place overwrite.
    if (exists && (attributes & FILE_ATTRIBUTE_READONLY)) {
        throw FileError(ErrorMessage("Cannot create file", fileName, Reason(ERROR_ACCESS_DENIED)));
    }

    // A short temporary name beside the target: a long target name must still fit.
    const std::string folder = FolderOf(fileName);
    std::random_device random;
    std::wstring temp;
    HANDLE created = INVALID_HANDLE_VALUE;
    DWORD error = ERROR_SUCCESS;
    for (int attempt = 0; attempt < 100 && created == INVALID_HANDLE_VALUE; ++attempt) {
        char name[32];
        std::snprintf(name, sizeof name, ".vexo-%08x.tmp", static_cast<unsigned>(random()));
        temp = Wide(folder + name);
        created = ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
        error = ::GetLastError();
        if (created == INVALID_HANDLE_VALUE && error != ERROR_FILE_EXISTS) break;
    }
    if (created == INVALID_HANDLE_VALUE) {
        throw FileError(ErrorMessage("Cannot create file", fileName, Reason(error)));
    }

    Handle file(created);
    auto fail = [&](DWORD failure) {
        if (file.Get() != INVALID_HANDLE_VALUE) file.Close();
        ::DeleteFileW(temp.c_str());
        throw FileError(ErrorMessage("Cannot write file", fileName, Reason(failure)));
    };

    const char* data = content.data();
    size_t left = content.size();
    while (left > 0) {
        DWORD piece = static_cast<DWORD>(std::min<size_t>(left, 1u << 20));
        DWORD written = 0;
        if (!::WriteFile(file.Get(), data, piece, &written, nullptr)) fail(::GetLastError());
        if (written == 0) fail(ERROR_DISK_FULL);
        data += written;
        left -= written;
    }
    if (!::FlushFileBuffers(file.Get())) fail(::GetLastError());
    if (!file.Close()) fail(::GetLastError());

    // ReplaceFileW keeps the old file's attributes and security; MoveFileExW covers a new file
    // and a volume where ReplaceFileW is not supported.
    bool moved = exists && ::ReplaceFileW(target.c_str(), temp.c_str(), nullptr,
                                          REPLACEFILE_IGNORE_MERGE_ERRORS, nullptr, nullptr);
    if (!moved && !::MoveFileExW(temp.c_str(), target.c_str(),
                                 MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
        fail(::GetLastError());
    }
}

}  // namespace files

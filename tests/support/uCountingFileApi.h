#pragma once
// The real file system with a count of the reads asked of it and the bytes they
// delivered: what a read of a backup costs, for the benchmarks.

#include "uPlatformFile.h"

#include <memory>
#include <string>

class TCountingFileApi final : public TPlatformFileApi {
public:
    THandle Open(const std::string& path, bool unbuffered, int& error) override
    {
        return FReal->Open(path, unbuffered, error);
    }
    bool Read(THandle handle, void* dest, uint32_t count, uint32_t& delivered, int& error) override
    {
        const bool ok = FReal->Read(handle, dest, count, delivered, error);
        ++ReadCalls;
        BytesRead += delivered;
        return ok;
    }
    bool Seek(THandle handle, int64_t distance, TMoveMethod method, int64_t& newPosition, int& error) override
    {
        return FReal->Seek(handle, distance, method, newPosition, error);
    }
    bool Close(THandle handle, int& error) override { return FReal->Close(handle, error); }
    int64_t FileSize(const std::string& path) override { return FReal->FileSize(path); }
    std::string UniversalPath(const std::string& path) override { return FReal->UniversalPath(path); }
    std::string ErrorText(int error) override { return FReal->ErrorText(error); }

    int64_t ReadCalls = 0;
    int64_t BytesRead = 0;

private:
    std::shared_ptr<TPlatformFileApi> FReal = PosixFileApi();
};

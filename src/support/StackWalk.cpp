#include "support/StackWalk.h"

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <iterator>
#include <memory>
#include <typeinfo>

#if defined(__GLIBC__) || defined(Q_OS_MACOS)
#include <dlfcn.h>
#include <elf.h>
#include <execinfo.h>
#define WRENBOX_HAVE_BACKTRACE 1
#endif

// Throws are recorded by standing in for the C++ runtime's __cxa_throw, which a program's own
// definition overrides; the runtime's is found behind it. Only where that is known to work.
#if defined(__GLIBC__) && defined(__GLIBCXX__) && defined(WRENBOX_HAVE_BACKTRACE)
#define WRENBOX_RECORD_THROWS 1
#endif

#if defined(__SANITIZE_ADDRESS__)
#define WRENBOX_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define WRENBOX_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef WRENBOX_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

namespace {

// The C++ runtime's libraries, whose frames sit between a throw and a terminate handler.
bool mIsRuntimeFrame(const StackWalk::Frame& frame) {
    static const char* const runtimeLibraries[] = {"libstdc++", "libc++abi", "libc++",
                                                   "libgcc_s",  "libasan",   "libubsan"};
    for (const char* library : runtimeLibraries) {
        if (frame.mModule.startsWith(QLatin1String(library)))
            return true;
    }
    return frame.mName.startsWith(QLatin1String("__cxa_")) ||
           frame.mName == QLatin1String("std::terminate()");
}

#if defined(__GLIBC__) && defined(WRENBOX_HAVE_BACKTRACE)
// The name dladdr cannot give: a symbol local to its file (a function in an anonymous namespace, a
// lambda, or the cold part GCC splits off a function, which is where its throws usually are), from
// the binary's own symbol table when it has one. Only ever run to log an error.
class LocalSymbols {
public:
    QString NameAt(const QString& path, quintptr address, quintptr base) {
        if (path != mPath) {
            mFile.reset();
            mData = nullptr;
            mSize = 0;
            mPath = path;
            auto file = std::make_unique<QFile>(path);
            if (file->open(QIODevice::ReadOnly) && file->size() >= qint64(sizeof(Elf64_Ehdr))) {
                mSize = quint64(file->size());
                mData = file->map(0, file->size());
                mFile = std::move(file);
            }
        }
        if (mData == nullptr)
            return {};
        const auto* header = reinterpret_cast<const Elf64_Ehdr*>(mData);
        if (std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64 ||
            header->e_shentsize != sizeof(Elf64_Shdr) ||
            !mFits(header->e_shoff, header->e_shnum, sizeof(Elf64_Shdr)))
            return {};
        // Symbols of a position-independent binary count from where it was loaded.
        const quint64 value = header->e_type == ET_DYN ? address - base : address;
        const auto* sections = reinterpret_cast<const Elf64_Shdr*>(mData + header->e_shoff);
        for (int i = 0; i < header->e_shnum; ++i) {
            const Elf64_Shdr& table = sections[i];
            if (table.sh_type != SHT_SYMTAB || table.sh_link >= header->e_shnum ||
                !mFits(table.sh_offset, table.sh_size / sizeof(Elf64_Sym), sizeof(Elf64_Sym)))
                continue;
            const Elf64_Shdr& names = sections[table.sh_link];
            if (!mFits(names.sh_offset, names.sh_size, 1))
                continue;
            const auto* symbols = reinterpret_cast<const Elf64_Sym*>(mData + table.sh_offset);
            const quint64 count = table.sh_size / sizeof(Elf64_Sym);
            for (quint64 k = 0; k < count; ++k) {
                const Elf64_Sym& symbol = symbols[k];
                if (ELF64_ST_TYPE(symbol.st_info) != STT_FUNC || symbol.st_name >= names.sh_size ||
                    value < symbol.st_value || value - symbol.st_value >= symbol.st_size)
                    continue;
                const char* name = reinterpret_cast<const char*>(mData + names.sh_offset + symbol.st_name);
                if (std::memchr(name, '\0', names.sh_size - symbol.st_name) == nullptr)
                    return {};
                return StackWalk::Demangle(name);
            }
        }
        return {};
    }

private:
    bool mFits(quint64 offset, quint64 count, quint64 size) const {
        return offset <= mSize && count <= (mSize - offset) / size;
    }

    QString mPath;
    std::unique_ptr<QFile> mFile;
    const uchar* mData = nullptr;
    quint64 mSize = 0;
};
#endif

// Names for return addresses, innermost first. A return address may already lie past the end of
// its function (after a call that never returns, such as a throw), so the name is looked up one
// byte earlier.
QList<StackWalk::Frame> mSymbolize(void* const* addresses, int count) {
    QList<StackWalk::Frame> frames;
#ifdef WRENBOX_HAVE_BACKTRACE
    frames.reserve(count);
#ifdef __GLIBC__
    LocalSymbols localSymbols;
#endif
    for (int i = 0; i < count; ++i) {
        const auto address = reinterpret_cast<quintptr>(addresses[i]);
        StackWalk::Frame frame;
        Dl_info info{};
        if (address == 0 || dladdr(reinterpret_cast<void*>(address - 1), &info) == 0) {
            frame.mName = QStringLiteral("[0x%1]").arg(address, 0, 16);
            frames.append(frame);
            continue;
        }
        const QString path = QFile::decodeName(info.dli_fname ? info.dli_fname : "");
        frame.mModule = QFileInfo(path).fileName();
        if (info.dli_sname != nullptr && *info.dli_sname != '\0')
            frame.mName = StackWalk::Demangle(info.dli_sname);
#ifdef __GLIBC__
        else
            frame.mName = localSymbols.NameAt(path, address - 1, reinterpret_cast<quintptr>(info.dli_fbase));
#endif
        // The cold part of a function is that function.
        static const QString kColdPart = QStringLiteral(" [clone .cold]");
        if (frame.mName.endsWith(kColdPart))
            frame.mName.chop(kColdPart.size());
        if (frame.mName.isEmpty()) {
            // No exported name (a function local to its file): where it is in its binary.
            const quintptr base = reinterpret_cast<quintptr>(info.dli_fbase);
            frame.mName =
                QStringLiteral("%1(+0x%2) [0x%3]").arg(path).arg(address - base, 0, 16).arg(address, 0, 16);
        }
        frames.append(frame);
    }
#else
    Q_UNUSED(addresses);
    Q_UNUSED(count);
#endif
    return frames;
}

#ifdef WRENBOX_RECORD_THROWS

constexpr int kThrowDepth = 62;
constexpr unsigned kRecordedThrows = unsigned(StackWalk::kRecordedThrows);

struct ThrowRecord {
    const void* mObject;
    int mCount;
    void* mAddresses[kThrowDepth];
};

// Trivial, so that a thread pays nothing for it until it throws: no constructor, no destructor.
struct ThrowRecords {
    ThrowRecord mRecords[kRecordedThrows];
    unsigned mNext;
    bool mBusy;
};

thread_local ThrowRecords tThrows;

using ThrowFunction = void (*)(void*, std::type_info*, void (*)(void*));
std::atomic<ThrowFunction> gRuntimeThrow{nullptr};

ThrowFunction mRuntimeThrow() {
    ThrowFunction function = gRuntimeThrow.load(std::memory_order_acquire);
    if (function == nullptr) {
        function = reinterpret_cast<ThrowFunction>(dlsym(RTLD_NEXT, "__cxa_throw"));
        if (function == nullptr) {
            std::fputs("wrenbox: the C++ runtime's __cxa_throw cannot be found\n", stderr);
            std::abort();
        }
        gRuntimeThrow.store(function, std::memory_order_release);
    }
    return function;
}

// Return addresses only: no allocation, no names, no locks of ours.
[[gnu::noinline]] void mRecordThrow(const void* object, const void* thrower) {
    ThrowRecords& records = tThrows;
    if (records.mBusy)
        return;
    records.mBusy = true;
    void* addresses[kThrowDepth + 8];
    const int count = backtrace(addresses, int(std::size(addresses)));
    // The walk begins here, in __cxa_throw and, under a sanitizer, in its interceptor; the record
    // begins at the function that threw.
    int first = std::min(count, 2);
    for (int i = 0; i < count; ++i) {
        if (addresses[i] == thrower) {
            first = i;
            break;
        }
    }
    ThrowRecord& record = records.mRecords[records.mNext % kRecordedThrows];
    record.mObject = object;
    record.mCount = std::min(count - first, kThrowDepth);
    std::memcpy(record.mAddresses, addresses + first, sizeof(void*) * size_t(record.mCount));
    ++records.mNext;
    records.mBusy = false;
}

// The first backtrace loads the unwinder; done at start-up, a throw never has to.
const bool kThrowRecordingReady = [] {
    void* address[1];
    backtrace(address, 1);
    mRuntimeThrow();
    return true;
}();

const ThrowRecord* mFindThrow(const void* object) {
    const ThrowRecords& records = tThrows;
    const unsigned recorded = std::min(records.mNext, kRecordedThrows);
    for (unsigned back = 1; back <= recorded; ++back) {
        const ThrowRecord& record = records.mRecords[(records.mNext - back) % kRecordedThrows];
        if (object == nullptr || record.mObject == object)
            return &record;
    }
    return nullptr;
}

#endif

} // namespace

#ifdef WRENBOX_RECORD_THROWS
namespace __cxxabiv1 {
extern "C" void __cxa_throw(void* object, std::type_info* type,
                            void(_GLIBCXX_CDTOR_CALLABI* destructor)(void*)) {
    mRecordThrow(object, __builtin_return_address(0));
#ifdef WRENBOX_ADDRESS_SANITIZER
    // What the sanitizer's own stand-in does before a throw, in case this one replaced it.
    __asan_handle_no_return();
#endif
    mRuntimeThrow()(object, type, destructor);
    __builtin_unreachable();
}
} // namespace __cxxabiv1
#endif

QString StackWalk::Demangle(const char* name) {
    int status = 0;
    std::unique_ptr<char, decltype(&std::free)> demangled(
        abi::__cxa_demangle(name, nullptr, nullptr, &status), &std::free);
    if (status == 0 && demangled)
        return QString::fromUtf8(demangled.get());
    return QString::fromUtf8(name);
}

[[gnu::noinline]] QList<StackWalk::Frame> StackWalk::Frames() {
#ifdef WRENBOX_HAVE_BACKTRACE
    void* addresses[128];
    const int count = backtrace(addresses, int(std::size(addresses)));
    // The walk starts in backtrace itself or, under a sanitizer, in its interceptor: begin at the
    // frame that this function returns to.
    int first = std::min(count, 1);
    for (int i = 0; i < count; ++i) {
        if (addresses[i] == __builtin_return_address(0)) {
            first = i;
            break;
        }
    }
    return mSymbolize(addresses + first, count - first);
#else
    return {};
#endif
}

QList<StackWalk::Frame> StackWalk::ThrowFrames(const std::exception& error) {
#ifdef WRENBOX_RECORD_THROWS
    // The runtime records the complete object, which a base's address need not be.
    if (const ThrowRecord* record = mFindThrow(dynamic_cast<const void*>(&error)))
        return mSymbolize(record->mAddresses, record->mCount);
#else
    Q_UNUSED(error);
#endif
    return {};
}

QList<StackWalk::Frame> StackWalk::LastThrowFrames() {
#ifdef WRENBOX_RECORD_THROWS
    if (const ThrowRecord* record = mFindThrow(nullptr))
        return mSymbolize(record->mAddresses, record->mCount);
#endif
    return {};
}

bool StackWalk::RecordsThrows() {
#ifdef WRENBOX_RECORD_THROWS
    return kThrowRecordingReady;
#else
    return false;
#endif
}

void StackWalk::DropTerminateHandlerFrames(QList<Frame>& frames) {
    constexpr qsizetype kHandlerDepth = 8;
    for (qsizetype i = 0; i < frames.size() && i < kHandlerDepth; ++i) {
        if (!mIsRuntimeFrame(frames.at(i)))
            continue;
        qsizetype end = i;
        while (end < frames.size() && mIsRuntimeFrame(frames.at(end)))
            ++end;
        if (end - i >= 2 && end < frames.size()) {
            frames.remove(0, end);
            return;
        }
        i = end;
    }
}

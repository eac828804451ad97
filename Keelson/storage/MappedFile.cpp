#include "Keelson/storage/MappedFile.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <system_error>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

namespace keelson {

namespace {

// statfs f_type values of network and user-space file systems, where a mapped
// file can shrink or vanish under the mapping.
constexpr unsigned long nfsMagic = 0x6969;
constexpr unsigned long smbMagic = 0x517B;
constexpr unsigned long cifsMagic = 0xFF534D42;
constexpr unsigned long smb2Magic = 0xFE534D42;
constexpr unsigned long fuseMagic = 0x65735546;
constexpr unsigned long v9fsMagic = 0x01021997;

bool isNonLocal(int fd) {
    struct statfs fs {};
    if (fstatfs(fd, &fs) != 0) return true; // unknown: the safe choice is to copy
    const auto type = static_cast<unsigned long>(fs.f_type) & 0xFFFFFFFFul;
    return type == nfsMagic || type == smbMagic || type == cifsMagic || type == smb2Magic ||
           type == fuseMagic || type == v9fsMagic;
}

[[noreturn]] void throwErrno(int error) { throw std::system_error(error, std::generic_category()); }

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() { if (fd_ >= 0) ::close(fd_); }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }
    int release() { const int fd = fd_; fd_ = -1; return fd; }
private:
    int fd_;
};

// Reads at most `expected` bytes; a file that shrank meanwhile gives fewer.
std::vector<std::uint8_t> readWhole(int fd, std::size_t expected) {
    std::vector<std::uint8_t> bytes(expected);
    std::size_t done = 0;
    while (done < expected) {
        const ssize_t n = ::read(fd, bytes.data() + done, expected - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    bytes.resize(done);
    return bytes;
}

// The mappings alive in the process, by file: opening a file that is still
// mapped, at the same size, shares that mapping. Pages read through it are
// the file's own (the mapping is never written), so they are the bytes a new
// mapping would show, without mapping and faulting them in again.
class LiveMappings {
public:
    static LiveMappings& shared() {
        static auto* const instance = new LiveMappings; // outlives every mapping
        return *instance;
    }

    std::shared_ptr<const MappedFile> find(dev_t device, ino_t inode, std::size_t size) {
        std::lock_guard guard(lock_);
        std::erase_if(live_, [](const Entry& entry) { return entry.file.expired(); });
        for (const Entry& entry : live_) {
            if (entry.device == device && entry.inode == inode && entry.size == size) {
                if (auto file = entry.file.lock()) return file;
            }
        }
        return nullptr;
    }

    void add(dev_t device, ino_t inode, std::size_t size, const std::shared_ptr<const MappedFile>& file) {
        std::lock_guard guard(lock_);
        live_.push_back({device, inode, size, file});
    }

private:
    struct Entry {
        dev_t device;
        ino_t inode;
        std::size_t size;
        std::weak_ptr<const MappedFile> file;
    };
    std::mutex lock_;
    std::vector<Entry> live_;
};

} // namespace

MappedFile::~MappedFile() {
    if (mapped_ && data_ != nullptr) ::munmap(const_cast<std::uint8_t*>(data_), size_);
    if (fd_ >= 0) ::close(fd_);
}

std::size_t MappedFile::readAt(std::uint64_t offset, std::uint8_t* out, std::size_t count) const {
    if (fd_ < 0) {
        if (offset >= size_) return 0;
        const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(count, size_ - offset));
        std::memcpy(out, data_ + offset, n);
        return n;
    }
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pread(fd_, out + done, count - done, static_cast<off_t>(offset + done));
        if (n < 0) {
            if (errno == EINTR) continue;
            throwErrno(errno);
        }
        if (n == 0) break;
        done += static_cast<std::size_t>(n);
    }
    return done;
}

void MappedFile::prefetch(std::uint64_t offset, std::uint64_t count) const noexcept {
#ifdef MADV_POPULATE_READ
    constexpr std::uint64_t pageBytes = 4096;
    if (!mapped_ || offset >= size_) return;
    count = std::min<std::uint64_t>(count, size_ - offset);
    const std::uint64_t first = offset & ~(pageBytes - 1);
    const std::uint64_t last = offset + count;
    if (last <= first) return;
    // A file that shrank since the open fails here with EFAULT; the reads
    // that follow meet the same state they would have met without the hint.
    (void)::madvise(const_cast<std::uint8_t*>(data_) + first, static_cast<std::size_t>(last - first),
                    MADV_POPULATE_READ);
#else
    (void)offset;
    (void)count;
#endif
}

void MappedFile::releaseResidentPages() const noexcept {
    // A read-only private mapping holds no changes of its own: the pages are
    // the file's, and dropping them loses nothing.
    if (mapped_ && size_ > 0) (void)::madvise(const_cast<std::uint8_t*>(data_), size_, MADV_DONTNEED);
}

std::shared_ptr<const MappedFile> MappedFile::fromBytes(std::vector<std::uint8_t> bytes) {
    std::shared_ptr<MappedFile> file(new MappedFile());
    file->owned_ = std::move(bytes);
    file->data_ = file->owned_.data();
    file->size_ = file->owned_.size();
    return file;
}

std::shared_ptr<const MappedFile> MappedFile::open(const std::filesystem::path& path) {
    int raw = -1;
    // O_NONBLOCK so a FIFO named by a file cannot block the open; it changes
    // nothing for the regular files that pass the check below.
    do {
        raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    } while (raw < 0 && errno == EINTR);
    if (raw < 0) throwErrno(errno);
    FileDescriptor fd(raw);

    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) throwErrno(errno);
    if (S_ISDIR(st.st_mode)) throwErrno(EISDIR);
    // Pipes and devices have no fixed size to map or read.
    if (!S_ISREG(st.st_mode)) throwErrno(EINVAL);
    if (st.st_size < 0) throwErrno(EINVAL);
    const auto size = static_cast<std::size_t>(st.st_size);

    // A small file is read: mapping it costs page faults, and unmapping it
    // flushes the TLB of every CPU the process's threads ran on, which is
    // dear in a virtual machine; the copy costs a few microseconds.
    constexpr std::size_t readUpTo = 32 * 1024;
    if (size == 0) return fromBytes({});
    if (size <= readUpTo || isNonLocal(fd.get()))
        return fromBytes(readWhole(fd.get(), size));
    // While it is mapped the file's inode cannot be reused, so device and
    // inode name this very file; a changed size needs a mapping of its own.
    if (auto live = LiveMappings::shared().find(st.st_dev, st.st_ino, size)) return live;

    void* address = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd.get(), 0);
    if (address == MAP_FAILED) throwErrno(errno);
    std::shared_ptr<MappedFile> file(new MappedFile());
    file->data_ = static_cast<const std::uint8_t*>(address);
    file->size_ = size;
    file->mapped_ = true;
    file->fd_ = fd.release();
    LiveMappings::shared().add(st.st_dev, st.st_ino, size, file);
    return file;
}

} // namespace keelson

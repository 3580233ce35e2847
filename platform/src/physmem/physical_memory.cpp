// Physical memory: the shared RAM window, the LCD controller's register page and the pools' shared
// bookkeeping. See host/physmem.h for the model and README.md for the choices.
#include "host/physmem.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <mutex>
#include <sstream>

#include "host/device.h"
#include "host/settings.h"
#include "host/state_db.h"

namespace host::physmem {

namespace {

constexpr uint32_t k_pool_alignment = 1 << 20;
constexpr uint64_t k_four_gib = 1ULL << 32;

// Rounds up in 64 bits, so the addition cannot wrap for 32-bit inputs. A result of 4 GiB or more
// comes back as 0, which callers must read as "does not fit". With an alignment of 1048576, a
// value of 1500000 becomes 2097152.
uint32_t round_up(uint64_t value, uint32_t alignment)
{
    uint64_t rounded = (value + alignment - 1) / alignment * alignment;
    return rounded >= k_four_gib ? 0 : uint32_t(rounded);
}

// Shared mappings below 4 GiB: MAP_32BIT first, else one that merely happens to lie low.
uint8_t* map_low_shared(int fd, size_t size)
{
    void* map = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_32BIT, fd, 0);
    // MAP_32BIT searches only the low 2 GiB. The second try passes 0x80000000 as a mere hint,
    // without MAP_FIXED, so the kernel may place the mapping elsewhere and the result has to be
    // checked below.
    if (map == MAP_FAILED)
        map = mmap(reinterpret_cast<void*>(0x80000000ULL), size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (map == MAP_FAILED)
        return nullptr;
    // The whole view has to end by 4 GiB, since its addresses are handed out as uint32_t and would
    // otherwise lose their upper bits.
    if (reinterpret_cast<uint64_t>(map) + size > k_four_gib) {
        munmap(map, size);
        return nullptr;
    }
    return static_cast<uint8_t*>(map);
}

// One backing file and this process's view of it. A null view means not opened yet. The descriptor
// stays open after mapping because map_at makes further mappings from it.
struct SharedFile {
    int fd { -1 };
    uint8_t* view { nullptr };
    size_t size { 0 };
};

ErrorOr<SharedFile> open_shared(const char* name, size_t size)
{
    // The directory error is not examined here: if the directory is missing, the open below fails
    // and reports it.
    std::error_code ec;
    std::filesystem::create_directories(hw_dir(), ec);
    auto path = hw_dir() / name;
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0)
        return Error::from_errno(errno, "cannot open " + path.string());
    // Grows to the window, never shrinks: another program may have it mapped at a larger size.
    off_t end = lseek(fd, 0, SEEK_END);
    if (end < off_t(size) && ftruncate(fd, off_t(size)) != 0) {
        // close may overwrite errno, so the cause is saved first.
        int err = errno;
        ::close(fd);
        return Error::from_errno(err, "cannot size " + path.string());
    }
    uint8_t* view = map_low_shared(fd, size);
    if (!view) {
        ::close(fd);
        return Error::win32(ERROR_NOT_ENOUGH_MEMORY, "no room below 4 GiB for " + path.string());
    }
    return SharedFile { fd, view, size };
}

std::mutex g_map_lock;
SharedFile g_ram;
SharedFile g_lcdc;

// Opens the window on first use, under the lock so that two threads cannot map it twice. A failed
// open leaves g_ram without a view, and the next call tries again. The returned pointer outlives
// the lock because it refers to the global, whose view stays in place once set.
ErrorOr<SharedFile*> ram()
{
    std::lock_guard guard(g_map_lock);
    if (!g_ram.view)
        g_ram = TRY(open_shared("physmem.img", ram_size()));
    return &g_ram;
}

ErrorOr<SharedFile*> lcdc()
{
    std::lock_guard guard(g_map_lock);
    if (!g_lcdc.view)
        g_lcdc = TRY(open_shared("lcdc.regs", k_page));
    return &g_lcdc;
}

// A program is its pid and its start time, so a reused pid never inherits another program's blocks.
struct Owner {
    int64_t pid;
    int64_t started;
};

// Gives the start time in clock ticks since boot, or nothing when the process is gone or has
// ended.
std::optional<int64_t> start_time_of(int64_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The process name sits in parentheses and may itself contain spaces or ')', so counting
    // fields is reliable only after the last ')'.
    auto close = text.rfind(')');
    if (close == std::string::npos)
        return std::nullopt;
    std::istringstream fields(text.substr(close + 1));
    std::string state;
    fields >> state;
    // A zombie has ended; only its parent has not collected it yet.
    if (state == "Z" || state == "X")
        return std::nullopt;
    std::string field;
    // The state just read is field 3 of the line, so the next word is field 4 and the start time
    // is field 22.
    for (int i = 4; i <= 22 && fields >> field; ++i) {
        if (i == 22)
            return std::strtoll(field.c_str(), nullptr, 10);
    }
    return std::nullopt;
}

Owner self()
{
    static Owner owner { getpid(), start_time_of(getpid()).value_or(0) };
    return owner;
}

// Both values must match. If a row holds pid 500 started at 1000 and pid 500 now reports 9000, the
// row's owner has ended and the pid belongs to a newcomer.
bool is_alive(const Owner& owner)
{
    auto started = start_time_of(owner.pid);
    return started && *started == owner.started;
}

// Harmless to repeat, so each transaction on the table begins with it and none depends on another
// program having created it. The primary key rejects two blocks at the same start address in one
// pool.
ErrorOr<void> ensure_table(StateDb& db)
{
    return db.exec("CREATE TABLE IF NOT EXISTS physmem_block ("
                   " pool TEXT NOT NULL,"        // e.g. vcu1-pool0
                   " address INTEGER NOT NULL,"  // physical
                   " size INTEGER NOT NULL,"     // bytes, a multiple of the page size
                   " pid INTEGER NOT NULL,"      // the owning program
                   " started INTEGER NOT NULL,"  // its start time (clock ticks since boot)
                   " PRIMARY KEY (pool, address))");
}

// Gives back the blocks of programs that have ended, so a crashed player leaks nothing.
ErrorOr<void> reclaim(StateDb& db, std::string_view pool_name)
{
    // The ended owners are collected first, so that the SELECT is finished before rows are deleted
    // from the table it reads.
    std::vector<Owner> dead;
    {
        Statement owners(db.handle(), "SELECT DISTINCT pid, started FROM physmem_block WHERE pool = ?1");
        owners.bind(1, pool_name);
        while (owners.step()) {
            Owner owner { owners.column_int(0), owners.column_int(1) };
            if (!is_alive(owner))
                dead.push_back(owner);
        }
    }
    for (auto& owner : dead) {
        // Matching the start time as well keeps the blocks of a live program that has received the
        // same pid.
        Statement remove(db.handle(), "DELETE FROM physmem_block WHERE pool = ?1 AND pid = ?2 AND started = ?3");
        remove.bind(1, pool_name).bind(2, owner.pid).bind(3, owner.started);
        TRY(remove.run());
    }
    return {};
}

} // namespace

// Lays the pools back to back from k_ram_base, in list order. The list is built once per process,
// so a changed size setting takes effect only in programs started afterwards.
const std::vector<PoolRange>& pools()
{
    static const std::vector<PoolRange> list = [] {
        std::vector<PoolRange> out = {
            { PoolId::Vcu1Pool0, "vcu1-pool0", "phys-vcu1-pool0", 0, 0 },
            { PoolId::Msc0Pool0, "msc0-pool0", "phys-msc0-pool0", 0, 0 },
            { PoolId::Msc0Pool1, "msc0-pool1", "phys-msc0-pool1", 0, 0 },
        };
        uint64_t base = k_ram_base;
        for (auto& range : out) {
            range.base = uint32_t(base);
            range.size = round_up(settings::get_number(range.setting), k_pool_alignment);
            // A window that would run into the LCD controller's registers is cut short there.
            if (base + range.size > LCDC_PHYSICAL)
                range.size = uint32_t(base >= LCDC_PHYSICAL ? 0 : (LCDC_PHYSICAL - base) & ~uint64_t(k_pool_alignment - 1));
            base += range.size;
        }
        return out;
    }();
    return list;
}

const PoolRange& pool(PoolId id)
{
    for (auto& range : pools()) {
        if (range.id == id)
            return range;
    }
    // An id that is not in the list falls back to the first pool.
    return pools().front();
}

// Since the pools are contiguous, the end of the last one gives the size of the whole window.
uint32_t ram_size()
{
    auto& last = pools().back();
    return last.base + last.size - k_ram_base;
}

ErrorOr<Block> allocate(PoolId id, uint32_t size)
{
    auto& range = pool(id);
    if (size == 0)
        return Error::win32(ERROR_INVALID_PARAMETER, "a block of 0 bytes");
    uint32_t rounded = round_up(size, k_page);
    // Zero here means that rounding to pages reached 4 GiB.
    if (rounded == 0 || rounded > range.size)
        return Error::win32(ERROR_NOT_ENOUGH_MEMORY, "larger than the pool");
    // The window is mapped before the transaction, so a mapping failure leaves no row behind for a
    // block the caller never received.
    auto* window = TRY(ram());
    auto& db = StateDb::the();
    std::optional<uint32_t> found;
    // Reclaiming, searching and inserting share one transaction, so the gap found is still free
    // when its row is written.
    TRY(db.transaction([&]() -> ErrorOr<void> {
        TRY(ensure_table(db));
        TRY(reclaim(db, range.name));
        // First fit over the pool's blocks in address order.
        uint64_t candidate = range.base;
        {
            Statement used(db.handle(), "SELECT address, size FROM physmem_block WHERE pool = ?1 ORDER BY address");
            used.bind(1, range.name);
            while (used.step()) {
                uint64_t address = uint64_t(used.column_int(0));
                // The candidate moves past each block until the gap before the next one is large
                // enough. With blocks at offsets 0 (size 0x3000) and 0x8000, a request for 0x4000
                // skips the first, sees that 0x8000 is at or beyond 0x7000, and settles at 0x3000.
                if (address >= candidate + rounded)
                    break;
                candidate = std::max<uint64_t>(candidate, address + uint64_t(used.column_int(1)));
            }
            // A list cut short by a read error would make occupied memory look free.
            if (used.failed())
                return Error::win32(ERROR_GEN_FAILURE, "cannot read the pool's blocks");
        }
        // Returning success without setting found ends the transaction normally, which keeps the
        // reclaimed rows deleted. Exhaustion is reported after it.
        if (candidate + rounded > uint64_t(range.base) + range.size)
            return {};
        Statement insert(db.handle(),
            "INSERT INTO physmem_block (pool, address, size, pid, started) VALUES (?1, ?2, ?3, ?4, ?5)");
        insert.bind(1, range.name).bind(2, int64_t(candidate)).bind(3, rounded).bind(4, self().pid).bind(5, self().started);
        TRY(insert.run());
        found = uint32_t(candidate);
        return {};
    }));
    if (!found)
        return Error::win32(ERROR_NOT_ENOUGH_MEMORY, std::string(range.name) + " is exhausted");
    uint32_t virtual_address = uint32_t(reinterpret_cast<uintptr_t>(window->view) + (*found - k_ram_base));
    return Block { *found, virtual_address, rounded };
}

// Takes the start address of a block: an address inside one matches no row. Only the bookkeeping
// changes; the window stays mapped and the contents are left as they were.
ErrorOr<void> free(PoolId id, uint32_t physical)
{
    auto& range = pool(id);
    auto& db = StateDb::the();
    bool freed = false;
    TRY(db.transaction([&]() -> ErrorOr<void> {
        TRY(ensure_table(db));
        Statement remove(db.handle(),
            "DELETE FROM physmem_block WHERE pool = ?1 AND address = ?2 AND pid = ?3 AND started = ?4");
        remove.bind(1, range.name).bind(2, int64_t(physical)).bind(3, self().pid).bind(4, self().started);
        TRY(remove.run());
        // A DELETE that matches nothing still succeeds, so the row count tells whether the block
        // existed and belonged to this program.
        freed = sqlite3_changes(db.handle()) > 0;
        return {};
    }));
    if (!freed)
        return Error::win32(ERROR_INVALID_PARAMETER, "no block of this program at that address");
    return {};
}

ErrorOr<std::vector<BlockRecord>> blocks(PoolId id)
{
    auto& range = pool(id);
    auto& db = StateDb::the();
    std::vector<BlockRecord> out;
    TRY(db.transaction([&]() -> ErrorOr<void> {
        TRY(ensure_table(db));
        // Reclaiming first keeps ended programs out of the list, which means that this query can
        // also delete rows.
        TRY(reclaim(db, range.name));
        Statement list(db.handle(), "SELECT address, size, pid FROM physmem_block WHERE pool = ?1 ORDER BY address");
        list.bind(1, range.name);
        while (list.step())
            out.push_back({ uint32_t(list.column_int(0)), uint32_t(list.column_int(1)), int(list.column_int(2)) });
        return {};
    }));
    return out;
}

// Returns a pointer into the existing shared view, not a new mapping, so the caller must not unmap
// it. The range has to lie entirely in the RAM window or entirely in the register page.
ErrorOr<uint8_t*> map(uint32_t physical, uint32_t size)
{
    // Computed in 64 bits so that a range near the top of the address space cannot wrap round and
    // pass the checks.
    uint64_t end = uint64_t(physical) + size;
    if (physical >= k_ram_base && end <= uint64_t(k_ram_base) + ram_size()) {
        auto* window = TRY(ram());
        return window->view + (physical - k_ram_base);
    }
    if (physical >= LCDC_PHYSICAL && end <= uint64_t(LCDC_PHYSICAL) + k_page) {
        auto* regs = TRY(lcdc());
        return regs->view + (physical - LCDC_PHYSICAL);
    }
    return Error::win32(ERROR_INVALID_ADDRESS, "not physical memory");
}

ErrorOr<void> reset_lcdc()
{
    // The page is a shared file mapping, so the zeros appear in every program that has it mapped.
    auto* regs = TRY(lcdc());
    std::memset(regs->view, 0, k_page);
    return {};
}

ErrorOr<uint32_t> virtual_of(uint32_t physical, uint32_t size)
{
    uint64_t end = uint64_t(physical) + size;
    if (physical < k_ram_base || end > uint64_t(k_ram_base) + ram_size())
        return Error::win32(ERROR_INVALID_ADDRESS, "not in the RAM window");
    auto* window = TRY(ram());
    // The cast loses nothing, because map_low_shared accepts only views that end by 4 GiB.
    return uint32_t(reinterpret_cast<uintptr_t>(window->view) + (physical - k_ram_base));
}

// The inverse of virtual_of, for addresses in this process's own view of the window. Ranges placed
// elsewhere by map_at are not recognised and give nothing, as does a window that cannot be opened.
std::optional<uint32_t> physical_of(uint32_t virtual_address, uint32_t size)
{
    auto window = ram();
    if (window.is_error())
        return std::nullopt;
    uint64_t start = reinterpret_cast<uintptr_t>(window.value()->view);
    if (virtual_address < start || uint64_t(virtual_address) + size > start + window.value()->size)
        return std::nullopt;
    return uint32_t(k_ram_base + (virtual_address - start));
}

// Adds a second mapping of the same file pages at an address the caller chooses, so stores there
// and through the shared view reach the same memory. The size is rounded up to whole pages, and
// the rounded range must still fit.
ErrorOr<void> map_at(uint32_t physical, void* virtual_address, size_t size)
{
    if (physical % k_page != 0 || reinterpret_cast<uintptr_t>(virtual_address) % k_page != 0 || size == 0)
        return Error::win32(ERROR_INVALID_PARAMETER, "physical mappings are made of whole pages");
    size_t pages = (size + k_page - 1) / k_page * k_page;
    SharedFile* file;
    uint64_t offset;
    uint64_t end = uint64_t(physical) + pages;
    if (physical >= k_ram_base && end <= uint64_t(k_ram_base) + ram_size()) {
        file = TRY(ram());
        offset = physical - k_ram_base;
    } else if (physical == LCDC_PHYSICAL && pages == k_page) {
        file = TRY(lcdc());
        offset = 0;
    } else {
        return Error::win32(ERROR_INVALID_ADDRESS, "not physical memory");
    }
    // MAP_FIXED silently replaces whatever is mapped in the range, so the caller must own all of
    // it, including the rounded-up tail. KernelIoControl checks the reservation for this reason.
    void* mapped = mmap(virtual_address, pages, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_FIXED, file->fd, off_t(offset));
    if (mapped == MAP_FAILED)
        return Error::from_errno(errno, "cannot map physical memory");
    return {};
}

} // namespace host::physmem

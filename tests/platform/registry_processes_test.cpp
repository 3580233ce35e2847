// The registry used by several processes of one device at once: what one writes the others see at
// their next call, concurrent creators and writers lose nothing, and a handle whose key another
// process deleted says so.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "host/text.h"
#include "test_device.h"
#include "windows.h"
#include "winreg.h"

namespace {

// The parent's expected totals come from these two constants: each child's counter ends at
// k_rounds, and each shared item holds k_children values.
constexpr int k_children = 4;
constexpr int k_rounds = 300;

std::u16string wide(const std::string& text) { return host::from_utf8(text); }

// Returns the registry status, or ERROR_INVALID_DATA when the value was read but isn't a 4-byte
// REG_DWORD, so callers have a single result to test.
LONG read_dword(HKEY key, const WCHAR* name, DWORD& value)
{
    DWORD size = sizeof value;
    DWORD type = 0;
    LONG status = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&value), &size);
    if (status == ERROR_SUCCESS && (type != REG_DWORD || size != 4))
        return ERROR_INVALID_DATA;
    return status;
}

LONG write_dword(HKEY key, const WCHAR* name, DWORD value)
{
    return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

// Polls until `done` holds; false after a time-out that only matters when something is broken.
template<typename Condition>
bool wait_until(Condition done)
{
    // Uses the steady clock, so a change of the system time can't shorten or lengthen the wait.
    // The condition is tried before the deadline is looked at, so it runs at least once.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// A child's exit status for a failed call: never 0.
int failed(LONG status) { return status % 250 + 1; }

} // namespace

// Run by EachSeesWhatTheOtherWrote after the parent has written idProduct. It checks that number,
// then writes "Answer" for the parent to read, and its exit status tells how far it got.
TEST_CHILD(read_parent_and_answer)
{
    HKEY key = nullptr;
    // A failing status leaves the process as a number from 1 to 250, which fits an exit status:
    // ERROR_FILE_NOT_FOUND, which is 2, becomes 3.
    if (LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Proc\\Shared", 0, KEY_ALL_ACCESS, &key))
        return failed(status);
    DWORD product = 0;
    if (LONG status = read_dword(key, u"idProduct", product))
        return failed(status);
    if (product != 0x2203)
        return 200;
    std::u16string answer = u"seen by the child";
    // The size is in bytes and includes the terminator that c_str() supplies: (17 + 1) * 2 = 36.
    // The parent builds a string from its buffer and needs that NUL to find the end.
    LONG status = RegSetValueExW(key, u"Answer", 0, REG_SZ, reinterpret_cast<const BYTE*>(answer.c_str()),
        DWORD((answer.size() + 1) * 2));
    RegCloseKey(key);
    return status ? failed(status) : 0;
}

TEST(RegistryProcesses, EachSeesWhatTheOtherWrote)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Proc\\Shared", 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(write_dword(key, u"idProduct", 0x2203), ERROR_SUCCESS);
    ASSERT_EQ(test::run_child("read_parent_and_answer"), 0);
    // Through the handle that was open all along: nothing is cached on this side.
    WCHAR answer[32] = {};
    // In bytes, not characters: 32 characters give 64, enough for the child's 36. The query below
    // uses "answer" where the child wrote "Answer", so the lookup has to ignore case between
    // processes too.
    DWORD size = sizeof answer;
    ASSERT_EQ(RegQueryValueExW(key, u"answer", nullptr, nullptr, reinterpret_cast<BYTE*>(answer), &size), ERROR_SUCCESS);
    EXPECT_EQ(std::u16string(answer), u"seen by the child");
    RegCloseKey(key);
}

// One of k_children equal processes. The index passed as its argument gives it value names of its
// own, so the children compete for keys but never for the same value.
TEST_CHILD(race)
{
    int index = std::stoi(args.at(0));
    HKEY race = nullptr;
    if (LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Proc\\Race", 0, nullptr, 0, 0, nullptr, &race, nullptr))
        return failed(status);
    // Start together, so that the rounds really overlap.
    if (!wait_until([&] { return RegQueryValueExW(race, u"Go", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; }))
        return 201;
    auto counter = wide("Count" + std::to_string(index));
    auto mine = wide("by" + std::to_string(index));
    DWORD created = 0;
    for (int round = 0; round < k_rounds; ++round) {
        // Every child creates the same keys: each must be made exactly once.
        auto path = wide("Proc\\Race\\Common\\Item" + std::to_string(round));
        HKEY item = nullptr;
        DWORD disposition = 0;
        if (LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, 0, nullptr, &item, &disposition))
            return failed(status);
        // Adds 1 only when this child made the key. Over all children the sum must be k_rounds:
        // more would mean a key was created twice, less that a creation went unreported.
        created += disposition == REG_CREATED_NEW_KEY;
        LONG status = write_dword(item, mine.c_str(), DWORD(round));
        // Closed before the status is looked at, so the handle is released whether or not the
        // write succeeded.
        RegCloseKey(item);
        if (status)
            return failed(status);
        // Each child counts its own value up, next to the others' counters in the same key.
        DWORD count = 0;
        status = read_dword(race, counter.c_str(), count);
        // In the first round the counter doesn't exist yet. That is no error, and count then keeps
        // its starting value of 0.
        if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
            return failed(status);
        // Reading and then writing isn't one atomic step, but no other child touches this counter.
        // A final count below k_rounds therefore means that a neighbour's write to the same key
        // undid one of this child's.
        if (LONG status = write_dword(race, counter.c_str(), count + 1))
            return failed(status);
    }
    LONG status = write_dword(race, wide("Created" + std::to_string(index)).c_str(), created);
    RegCloseKey(race);
    return status ? failed(status) : 0;
}

TEST(RegistryProcesses, ConcurrentCreatorsAndWritersLoseNothing)
{
    HKEY race = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Proc\\Race", 0, nullptr, 0, 0, nullptr, &race, nullptr), ERROR_SUCCESS);
    std::vector<int> pids;
    for (int i = 0; i < k_children; ++i)
        pids.push_back(test::start_child("race", { std::to_string(i) }));
    // Written only after every child has been started, since they poll for this value before their
    // first round. A child that gets there late finds it already set and doesn't wait.
    ASSERT_EQ(write_dword(race, u"Go", 1), ERROR_SUCCESS);
    // Every child has to be finished before the totals are read, because the "Created" values are
    // written only after the last round.
    for (size_t i = 0; i < pids.size(); ++i)
        EXPECT_EQ(test::wait_child(pids[i]), 0) << "child " << i;

    DWORD created_total = 0;
    for (int i = 0; i < k_children; ++i) {
        DWORD count = 0, created = 0;
        EXPECT_EQ(read_dword(race, wide("Count" + std::to_string(i)).c_str(), count), ERROR_SUCCESS) << "child " << i;
        EXPECT_EQ(count, DWORD(k_rounds)) << "child " << i;
        EXPECT_EQ(read_dword(race, wide("Created" + std::to_string(i)).c_str(), created), ERROR_SUCCESS) << "child " << i;
        created_total += created;
    }
    // The children make 4 * 300 = 1,200 create calls for 300 different keys, so 900 of them have
    // to report an existing key.
    EXPECT_EQ(created_total, DWORD(k_rounds)) << "each shared key is created by exactly one child";

    HKEY common = nullptr;
    ASSERT_EQ(RegOpenKeyExW(race, u"Common", 0, 0, &common), ERROR_SUCCESS);
    DWORD subkeys = 0;
    ASSERT_EQ(RegQueryInfoKeyW(common, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, nullptr, nullptr, nullptr,
                  nullptr, nullptr),
        ERROR_SUCCESS);
    EXPECT_EQ(subkeys, DWORD(k_rounds));
    for (int round = 0; round < k_rounds; ++round) {
        HKEY item = nullptr;
        ASSERT_EQ(RegOpenKeyExW(common, wide("Item" + std::to_string(round)).c_str(), 0, 0, &item), ERROR_SUCCESS);
        DWORD values = 0;
        EXPECT_EQ(RegQueryInfoKeyW(item, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                      nullptr, nullptr),
            ERROR_SUCCESS);
        // Each child wrote one value under its own name into every item, so fewer than 4 means
        // that a write was lost.
        EXPECT_EQ(values, DWORD(k_children)) << "item " << round;
        RegCloseKey(item);
    }
    RegCloseKey(common);
    RegCloseKey(race);
}

TEST_CHILD(delete_key)
{
    LONG status = RegDeleteKeyW(HKEY_LOCAL_MACHINE, wide(args.at(0)).c_str());
    return status ? failed(status) : 0;
}

TEST(RegistryProcesses, KeyDeletedByAnotherProcess)
{
    HKEY doomed = nullptr, below = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Proc\\Doomed", 0, nullptr, 0, 0, nullptr, &doomed, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(RegCreateKeyExW(doomed, u"Below", 0, nullptr, 0, 0, nullptr, &below, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(write_dword(below, u"v", 1), ERROR_SUCCESS);

    // The path is given in other letter case than at creation, so the child has to find the key
    // without regard to case.
    ASSERT_EQ(test::run_child("delete_key", { "PROC\\doomed" }), 0);

    DWORD value = 0;
    // doomed never had a value "v", so this also shows that the deletion is reported ahead of the
    // missing value.
    EXPECT_EQ(read_dword(doomed, u"v", value), ERROR_KEY_DELETED);
    EXPECT_EQ(read_dword(below, u"v", value), ERROR_KEY_DELETED);
    EXPECT_EQ(write_dword(below, u"v", 2), ERROR_KEY_DELETED);
    HKEY again = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Proc\\Doomed\\Below", 0, 0, &again), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegCloseKey(below), ERROR_SUCCESS);
    EXPECT_EQ(RegCloseKey(doomed), ERROR_SUCCESS);
}

TEST_CHILD(hold_key_until_deleted)
{
    HKEY key = nullptr;
    if (LONG status = RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Proc\\Held\\Key", 0, 0, &key))
        return failed(status);
    HKEY flag = nullptr;
    if (LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Proc\\HeldFlag", 0, nullptr, 0, 0, nullptr, &flag, nullptr))
        return failed(status);
    // Set only once the key is open. The parent waits for this flag before it deletes; an earlier
    // deletion would make the open fail instead of leaving a stale handle. The flag lies outside
    // "Proc\\Held", so that deletion doesn't remove it.
    if (LONG status = write_dword(flag, u"Opened", 1))
        return failed(status);
    RegCloseKey(flag);
    LONG status = ERROR_SUCCESS;
    // status keeps the result of the last read after the polling ends. Any failure ends the wait,
    // and the return below then accepts only ERROR_KEY_DELETED; 202 stands for a time-out.
    bool deleted = wait_until([&] {
        DWORD value = 0;
        status = read_dword(key, u"v", value);
        return status != ERROR_SUCCESS;
    });
    RegCloseKey(key);
    if (!deleted)
        return 202;
    return status == ERROR_KEY_DELETED ? 0 : failed(status);
}

TEST(RegistryProcesses, AnotherProcessesHandleSeesTheDeletion)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, u"Proc\\Held\\Key", 0, nullptr, 0, 0, nullptr, &key, nullptr), ERROR_SUCCESS);
    ASSERT_EQ(write_dword(key, u"v", 1), ERROR_SUCCESS);
    // The parent gives up its own handle, so the deletion is noticed through the one the child
    // holds.
    RegCloseKey(key);
    int pid = test::start_child("hold_key_until_deleted");
    ASSERT_GT(pid, 0);
    EXPECT_TRUE(wait_until([] {
        HKEY flag = nullptr;
        // The child may not have created the flag key yet, so a failed open only means that the
        // next poll has to try again.
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, u"Proc\\HeldFlag", 0, 0, &flag) != ERROR_SUCCESS)
            return false;
        LONG status = RegQueryValueExW(flag, u"Opened", nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(flag);
        return status == ERROR_SUCCESS;
    }));
    // Deletes the parent of the key the child holds, so the child's handle goes stale through the
    // recursion. A failure here doesn't end the test, so the child is still waited for.
    EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, u"Proc\\Held"), ERROR_SUCCESS);
    EXPECT_EQ(test::wait_child(pid), 0);
}

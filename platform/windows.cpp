// platform/windows.cpp -- the Windows build's pieces: Winsock 2.2, started
// before the request is read and released after the socket is closed.
//
// Standard output stays in text mode, so every line feed of the page leaves
// as a carriage return and line feed without the page code knowing; only
// the metrics turn that off (write_bare_line_feeds).
#include "platform/platform.h"

#include "request/status.h"

#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <io.h>
#include <windows.h>
#include <ws2tcpip.h>

// Part of ws2_32 since Windows 8, but not declared by MinGW-w64's headers.
extern "C" INT WSAAPI GetAddrInfoExOverlappedResult(LPOVERLAPPED overlapped);
extern "C" INT WSAAPI GetAddrInfoExCancel(LPHANDLE handle);

const char VERSION_TEXT[] = "v1.0 Win32";
const char FOOTER_CREDITS[] = "";
const char BUILD_NAME[] = "Windows";
const bool TIMEOUT_TOLD_APART = true;

// The Winsock version asked for: 2.2 in vantrel.exe (winsock_version.cpp);
// the test twin vantrel-network-fails asks for one that every Winsock
// refuses, so that its start-up fails for real.
extern const WORD NETWORK_VERSION;

void protect_output(void)
{
    // Nothing to do: a write to a closed pipe fails with an error code,
    // which stdio ignores, and raises no signal.
}

void write_bare_line_feeds(void)
{
    (void)fflush(stdout);
    (void)_setmode(_fileno(stdout), _O_BINARY);
}

bool start_network(void)
{
    WSADATA started;   // what the library grants is not looked at
    return WSAStartup(NETWORK_VERSION, &started) == 0;
}

void release_network(void)
{
    (void)WSACleanup();
}

// Winsock reports an ICMP "port unreachable" for a datagram sent from the
// socket as a receive that fails with WSAECONNRESET (SIO_UDP_CONNRESET is on
// by default), which the exchange takes as a refusal.
socket_handle open_udp_socket(void)
{
    return socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
}

void close_socket(socket_handle sock)
{
    (void)closesocket(sock);
}

void local_host_name(char *name, size_t size)
{
    (void)gethostname(name, (int)size);
    name[size - 1] = '\0';
}

// The lookups' state lives as long as the run: a lookup that is given up
// is cancelled, but its thread of the system's pool may still write its
// result here. A name longer than a request's address is never asked for.
static wchar_t lookup_names[ASK_CAPACITY][ADDRESS_CAPACITY];
static ADDRINFOEXW lookup_hints;
static ADDRINFOEXW *lookup_results[ASK_CAPACITY];
static OVERLAPPED lookup_progress[ASK_CAPACITY];
static HANDLE lookup_cancel[ASK_CAPACITY];
// Whether each lookup of the current set is under way (its event not yet
// closed), and whether it has ended without being taken yet.
static bool lookup_under_way[ASK_CAPACITY];
static bool lookup_ended[ASK_CAPACITY];
static bool lookup_found[ASK_CAPACITY];
static unsigned long lookup_address[ASK_CAPACITY];
static int lookup_count = 0;

// The first IPv4 address of a lookup's result, which it frees.
static bool first_address(ADDRINFOEXW *result, unsigned long *address)
{
    if (result == nullptr)
        return false;
    bool found = false;
    if (result->ai_addr != nullptr) {
        struct sockaddr_in first;
        memcpy(&first, result->ai_addr, sizeof first);
        *address = first.sin_addr.s_addr;
        found = true;
    }
    FreeAddrInfoExW(result);
    return found;
}

// Starts the lookup of host k with GetAddrInfoExW and an OVERLAPPED whose
// event is set when it ends (Windows 8 and later); one that ends at once,
// or cannot start, has ended.
static void start_lookup(int k, const char *host)
{
    lookup_under_way[k] = false;
    lookup_ended[k] = true;
    lookup_found[k] = false;
    lookup_address[k] = INADDR_NONE;
    if (MultiByteToWideChar(CP_ACP, 0, host, -1, lookup_names[k], ADDRESS_CAPACITY) == 0)
        return;
    memset(&lookup_progress[k], 0, sizeof lookup_progress[k]);
    lookup_progress[k].hEvent = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (lookup_progress[k].hEvent == nullptr)
        return;
    lookup_results[k] = nullptr;
    const int outcome = GetAddrInfoExW(lookup_names[k], nullptr, NS_DNS, nullptr,
                                       &lookup_hints, &lookup_results[k], nullptr,
                                       &lookup_progress[k], nullptr, &lookup_cancel[k]);
    if (outcome == WSA_IO_PENDING) {
        lookup_under_way[k] = true;
        lookup_ended[k] = false;
        return;
    }
    if (outcome == NO_ERROR)
        lookup_found[k] = first_address(lookup_results[k], &lookup_address[k]);
    (void)CloseHandle(lookup_progress[k].hEvent);
}

void start_lookups(const char *const hosts[], int count)
{
    lookup_hints.ai_family = AF_INET;
    lookup_hints.ai_socktype = SOCK_DGRAM;
    lookup_count = count;
    for (int k = 0; k < count; k++)
        start_lookup(k, hosts[k]);
}

// Takes the outcome of lookup k when it has ended since it started.
static void note_if_ended(int k)
{
    if (!lookup_under_way[k] ||
        WaitForSingleObject(lookup_progress[k].hEvent, 0) != WAIT_OBJECT_0)
        return;
    if (GetAddrInfoExOverlappedResult(&lookup_progress[k]) == NO_ERROR)
        lookup_found[k] = first_address(lookup_results[k], &lookup_address[k]);
    (void)CloseHandle(lookup_progress[k].hEvent);
    lookup_under_way[k] = false;
    lookup_ended[k] = true;
}

bool take_ended_lookup(int *index, bool *found, unsigned long *address)
{
    for (int k = 0; k < lookup_count; k++) {
        note_if_ended(k);
        if (!lookup_ended[k])
            continue;
        lookup_ended[k] = false;   // taken
        *index = k;
        *found = lookup_found[k];
        *address = lookup_address[k];
        return true;
    }
    return false;
}

void give_up_lookups(void)
{
    for (int k = 0; k < lookup_count; k++) {
        if (!lookup_under_way[k])
            continue;
        (void)GetAddrInfoExCancel(&lookup_cancel[k]);
        (void)CloseHandle(lookup_progress[k].hEvent);
        lookup_under_way[k] = false;
    }
    lookup_count = 0;
}

// The socket's readiness is an event too (WSAEventSelect, which also makes
// the socket non-blocking), waited for together with the lookups' events.
static WSAEVENT socket_ready = WSA_INVALID_EVENT;

bool wait_for_datagram(socket_handle sock, long milliseconds)
{
    // WaitForMultipleObjects waits for at most MAXIMUM_WAIT_OBJECTS: with
    // more lookups under way, the wait is cut short to look at the rest.
    HANDLE events[MAXIMUM_WAIT_OBJECTS];
    DWORD count = 0;
    if (sock != INVALID_SOCKET) {
        if (socket_ready == WSA_INVALID_EVENT)
            socket_ready = WSACreateEvent();
        // Set again at once when a datagram is already waiting.
        (void)WSAResetEvent(socket_ready);
        if (socket_ready != WSA_INVALID_EVENT &&
            WSAEventSelect(sock, socket_ready, FD_READ) == 0)
            events[count++] = socket_ready;
    }
    const DWORD first_lookup = count;
    bool some_unwatched = false;
    for (int k = 0; k < lookup_count; k++) {
        if (!lookup_under_way[k])
            continue;
        if (count == MAXIMUM_WAIT_OBJECTS)
            some_unwatched = true;
        else
            events[count++] = lookup_progress[k].hEvent;
    }
    const long UNWATCHED_LOOK_MS = 20;
    if (some_unwatched && milliseconds > UNWATCHED_LOOK_MS)
        milliseconds = UNWATCHED_LOOK_MS;
    if (count == 0) {
        Sleep((DWORD)milliseconds);
        return false;
    }
    const DWORD woken = WaitForMultipleObjects(count, events, FALSE, (DWORD)milliseconds);
    return first_lookup == 1 && woken == WAIT_OBJECT_0;
}

int set_receive_timeout(socket_handle sock, long milliseconds)
{
    // Winsock takes the time-out as a 32-bit count of milliseconds.
    DWORD timeout = (DWORD)milliseconds;
    return setsockopt(sock, SOL_SOCKET, SO_RCVTIMEO, (const char *)&timeout,
                      sizeof timeout);
}

bool send_datagram(socket_handle sock, const char *bytes, int length,
                   const struct sockaddr_in *destination)
{
    return sendto(sock, bytes, length, 0, (const struct sockaddr *)destination,
                  sizeof *destination) != SOCKET_ERROR;
}

ReceiveOutcome receive_datagram(socket_handle sock, char *buffer, int capacity, int *length,
                                struct sockaddr_in *sender)
{
    memset(sender, 0, sizeof *sender);
    int sender_length = sizeof *sender;
    const int received =
        recvfrom(sock, buffer, capacity, 0, (struct sockaddr *)sender, &sender_length);
    if (received != SOCKET_ERROR) {
        *length = received;
        return RECEIVE_DATAGRAM;
    }
    switch (WSAGetLastError()) {
    case WSAEMSGSIZE:
        *length = capacity;
        return RECEIVE_OVERSIZED;
    case WSAECONNRESET:
        return RECEIVE_REFUSED;
    case WSAETIMEDOUT:
        return RECEIVE_TIMED_OUT;
    case WSAEWOULDBLOCK:
    case WSAEINTR:
        return RECEIVE_NOTHING;
    default:
        return RECEIVE_FAILED;
    }
}

// Opens path for reading when it is a disk file, not a folder, a pipe or a
// character device: FILE_READ with *file open, else why not.
static FileReadOutcome open_disk_file(const char *path, HANDLE *file)
{
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FILE_CANNOT_OPEN;
    if ((attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_DEVICE)) != 0)
        return FILE_NOT_REGULAR;
    *file = CreateFileA(path, GENERIC_READ,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                        OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (*file == INVALID_HANDLE_VALUE)
        return FILE_CANNOT_OPEN;
    if (GetFileType(*file) != FILE_TYPE_DISK) {
        (void)CloseHandle(*file);
        return FILE_NOT_REGULAR;
    }
    return FILE_READ;
}

bool is_readable_regular_file(const char *path)
{
    HANDLE file = INVALID_HANDLE_VALUE;
    if (open_disk_file(path, &file) != FILE_READ)
        return false;
    (void)CloseHandle(file);
    return true;
}

FileReadOutcome read_regular_file(const char *path, char *buffer, size_t capacity,
                                  size_t *length)
{
    *length = 0;
    HANDLE file = INVALID_HANDLE_VALUE;
    FileReadOutcome outcome = open_disk_file(path, &file);
    if (outcome != FILE_READ)
        return outcome;
    LARGE_INTEGER size;
    if (!GetFileSizeEx(file, &size))
        outcome = FILE_CANNOT_OPEN;
    else if ((unsigned long long)size.QuadPart > capacity)
        outcome = FILE_TOO_LARGE;
    while (outcome == FILE_READ) {
        char extra;
        const size_t room = capacity - *length;
        DWORD got = 0;
        if (!ReadFile(file, room > 0 ? buffer + *length : &extra, room > 0 ? (DWORD)room : 1,
                      &got, nullptr))
            outcome = FILE_CANNOT_OPEN;
        else if (got == 0)
            break;
        else if (room == 0)
            outcome = FILE_TOO_LARGE;
        else
            *length += got;
    }
    (void)CloseHandle(file);
    return outcome;
}

long long monotonic_microseconds(void)
{
    LARGE_INTEGER ticks;
    LARGE_INTEGER frequency;
    (void)QueryPerformanceCounter(&ticks);
    (void)QueryPerformanceFrequency(&frequency);
    return (long long)(ticks.QuadPart / frequency.QuadPart * 1000000 +
                       ticks.QuadPart % frequency.QuadPart * 1000000 / frequency.QuadPart);
}

// The folder of kept answers, as the path that every file of it is opened
// under. Links (reparse points) are never followed into: a file is opened
// as the reparse point itself and refused when it is one.
static char answer_folder[MAX_PATH] = "";

// The account the run runs as.
static bool running_user(TOKEN_USER **user)
{
    static char buffer[512];
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token))
        return false;
    DWORD length = 0;
    const bool got = GetTokenInformation(token, TokenUser, buffer, sizeof buffer, &length) != 0;
    (void)CloseHandle(token);
    *user = reinterpret_cast<TOKEN_USER *>(buffer);
    return got;
}

static bool is_well_known(PSID sid, WELL_KNOWN_SID_TYPE type)
{
    return IsWellKnownSid(sid, type) != 0;
}

// Whether an entry of the folder's access list lets someone other than its
// owner, the system or the administrators write into it.
static bool lets_others_write(const ACCESS_ALLOWED_ACE *entry, PSID owner)
{
    const DWORD writing = FILE_WRITE_DATA | FILE_APPEND_DATA | FILE_DELETE_CHILD | DELETE |
                          WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;
    if (entry->Header.AceType != ACCESS_ALLOWED_ACE_TYPE ||
        (entry->Header.AceFlags & INHERIT_ONLY_ACE) != 0 || (entry->Mask & writing) == 0)
        return false;
    PSID sid = (PSID)&entry->SidStart;
    return !EqualSid(sid, owner) && !is_well_known(sid, WinLocalSystemSid) &&
           !is_well_known(sid, WinBuiltinAdministratorsSid);
}

static FolderState folder_security(const char *path)
{
    static char buffer[8192];
    DWORD needed = 0;
    SECURITY_DESCRIPTOR *descriptor = reinterpret_cast<SECURITY_DESCRIPTOR *>(buffer);
    if (!GetFileSecurityA(path, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                          descriptor, sizeof buffer, &needed))
        return FOLDER_MISSING;
    PSID owner = nullptr;
    BOOL defaulted = FALSE;
    TOKEN_USER *user = nullptr;
    if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) || owner == nullptr ||
        !running_user(&user) || !EqualSid(owner, user->User.Sid))
        return FOLDER_NOT_OURS;
    BOOL present = FALSE;
    PACL list = nullptr;
    if (!GetSecurityDescriptorDacl(descriptor, &present, &list, &defaulted))
        return FOLDER_MISSING;
    if (!present || list == nullptr)   // no list: everyone may do anything
        return FOLDER_OPEN_TO_OTHERS;
    for (DWORD k = 0; k < list->AceCount; k++) {
        void *entry = nullptr;
        if (GetAce(list, k, &entry) &&
            lets_others_write(static_cast<const ACCESS_ALLOWED_ACE *>(entry), owner))
            return FOLDER_OPEN_TO_OTHERS;
    }
    return FOLDER_USABLE;
}

FolderState open_private_folder(const char *path)
{
    close_private_folder();
    if (strlen(path) + 24 >= sizeof answer_folder)
        return FOLDER_MISSING;
    const DWORD attributes = GetFileAttributesA(path);
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return FOLDER_MISSING;
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0 ||
        (attributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0)
        return FOLDER_NOT_A_FOLDER;
    const FolderState state = folder_security(path);
    if (state == FOLDER_USABLE)
        (void)snprintf(answer_folder, sizeof answer_folder, "%s", path);
    return state;
}

void close_private_folder(void)
{
    answer_folder[0] = '\0';
}

static void folder_file_path(const char *name, char *path, size_t size)
{
    (void)snprintf(path, size, "%s\\%s", answer_folder, name);
}

// Opens a file of the folder as itself, never what a reparse point leads
// to; INVALID_HANDLE_VALUE when it cannot, or when it is a reparse point or
// no plain disk file (*is_link then tells the first).
static HANDLE open_folder_file(const char *name, DWORD access, DWORD creation, bool *is_link)
{
    char path[MAX_PATH];
    folder_file_path(name, path, sizeof path);
    *is_link = false;
    HANDLE file = CreateFileA(path, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, creation,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return file;
    BY_HANDLE_FILE_INFORMATION facts;
    if (!GetFileInformationByHandle(file, &facts) || GetFileType(file) != FILE_TYPE_DISK ||
        (facts.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        *is_link = (facts.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
        (void)CloseHandle(file);
        return INVALID_HANDLE_VALUE;
    }
    return file;
}

int read_folder_file(const char *name, char *buffer, int capacity)
{
    if (answer_folder[0] == '\0')
        return -1;
    bool is_link = false;
    HANDLE file = open_folder_file(name, GENERIC_READ, OPEN_EXISTING, &is_link);
    if (file == INVALID_HANDLE_VALUE)
        return -1;
    LARGE_INTEGER size;
    int length = -1;
    if (GetFileSizeEx(file, &size) && size.QuadPart <= capacity) {
        DWORD got = 0;
        length = 0;
        while (length < capacity && ReadFile(file, buffer + length, (DWORD)(capacity - length),
                                             &got, nullptr) && got > 0)
            length += (int)got;
        char extra;
        if (length == capacity && ReadFile(file, &extra, 1, &got, nullptr) && got > 0)
            length = -1;
    }
    (void)CloseHandle(file);
    return length;
}

// The entries held: a handle each, with a byte-range lock far past any
// entry's end (so that readers still read the entry), which the system
// drops when the handle closes, so also when the process ends in any way.
static HANDLE held_files[BATCH_CAPACITY];

static OVERLAPPED lock_range(void)
{
    OVERLAPPED at;
    memset(&at, 0, sizeof at);
    at.OffsetHigh = 0x40000000;
    return at;
}

HoldOutcome hold_folder_file(const char *name, int *entry)
{
    if (answer_folder[0] == '\0')
        return HOLD_UNAVAILABLE;
    int slot = 0;
    while (slot < BATCH_CAPACITY && held_files[slot] != nullptr)
        slot++;
    if (slot == BATCH_CAPACITY)
        return HOLD_UNAVAILABLE;
    bool is_link = false;
    HANDLE file = open_folder_file(name, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, &is_link);
    if (file == INVALID_HANDLE_VALUE && is_link) {
        // A link where the entry goes is no entry of ours: it is replaced.
        char path[MAX_PATH];
        folder_file_path(name, path, sizeof path);
        (void)DeleteFileA(path);
        file = open_folder_file(name, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS, &is_link);
    }
    if (file == INVALID_HANDLE_VALUE)
        return HOLD_UNAVAILABLE;
    OVERLAPPED at = lock_range();
    if (LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at)) {
        held_files[slot] = file;
        *entry = slot;
        return HOLD_TAKEN;
    }
    const bool busy = GetLastError() == ERROR_LOCK_VIOLATION || GetLastError() == ERROR_IO_PENDING;
    (void)CloseHandle(file);
    return busy ? HOLD_BUSY : HOLD_UNAVAILABLE;
}

static HANDLE held_file(int entry)
{
    return entry >= 0 && entry < BATCH_CAPACITY ? held_files[entry] : nullptr;
}

int read_held_file(int held, char *buffer, int capacity)
{
    HANDLE file = held_file(held);
    LARGE_INTEGER size;
    if (file == nullptr || !GetFileSizeEx(file, &size) || size.QuadPart > capacity ||
        SetFilePointer(file, 0, nullptr, FILE_BEGIN) == INVALID_SET_FILE_POINTER)
        return -1;
    int length = 0;
    DWORD got = 0;
    while (length < size.QuadPart &&
           ReadFile(file, buffer + length, (DWORD)(size.QuadPart - length), &got, nullptr) &&
           got > 0)
        length += (int)got;
    return length == size.QuadPart ? length : -1;
}

bool rewrite_held_file(int entry, const char *bytes, int length, int old_length)
{
    HANDLE file = held_file(entry);
    DWORD written = 0;
    return file != nullptr && SetFilePointer(file, 0, nullptr, FILE_BEGIN) == 0 &&
           WriteFile(file, bytes, (DWORD)length, &written, nullptr) &&
           written == (DWORD)length && (length == old_length || SetEndOfFile(file));
}

void release_held_file(int entry)
{
    HANDLE file = held_file(entry);
    if (file == nullptr)
        return;
    OVERLAPPED at = lock_range();
    (void)UnlockFileEx(file, 0, 1, 0, &at);
    (void)CloseHandle(file);
    held_files[entry] = nullptr;
}

long long wall_clock_microseconds(void)
{
    // 100 ns steps since 1601; 11644473600 s from then to 1970.
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const unsigned long long ticks =
        ((unsigned long long)now.dwHighDateTime << 32) | now.dwLowDateTime;
    return (long long)(ticks / 10) - 11644473600LL * 1000000;
}

void pause_milliseconds(long milliseconds)
{
    Sleep((DWORD)milliseconds);
}

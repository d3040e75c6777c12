// record/files.cpp -- writing the history folder's files.
//
// A temporary file is named .NAME.PID.tmp after the run that writes it,
// so that a later run can tell the leftovers of a killed run (no process
// of that number) from the files of a run still writing.
#include "record/files.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

static const char TEMPORARY_TAIL[] = ".tmp";

int open_history_folder(const char *path)
{
    if (mkdir(path, 0755) != 0 && errno != EEXIST) {
        fprintf(stderr, "vantrel-record: the history folder %s cannot be made: %s\n", path,
                strerror(errno));
        return -1;
    }
    const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat folder;
    if (fd < 0 || fstat(fd, &folder) != 0) {
        if (errno == ELOOP || errno == ENOTDIR)
            fprintf(stderr, "vantrel-record: the history folder %s is a link or not a folder, "
                            "and the recorder does not follow links there: move it away\n",
                    path);
        else
            fprintf(stderr, "vantrel-record: the history folder %s cannot be opened: %s\n", path,
                    strerror(errno));
        if (fd >= 0)
            close(fd);
        return -1;
    }
    if ((folder.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        fprintf(stderr, "vantrel-record: the history folder %s can be written by others than its "
                        "owner (mode %04o): let its owner alone write it (chmod go-w %s)\n",
                path, (unsigned)(folder.st_mode & 07777), path);
        close(fd);
        return -1;
    }
    return fd;
}

// The number of the run that wrote the temporary file name, or 0 when
// name is not one.
static long temporary_file_run(const char *name)
{
    const size_t length = strlen(name);
    const size_t tail = sizeof TEMPORARY_TAIL - 1;
    if (name[0] != '.' || length <= tail || strcmp(name + length - tail, TEMPORARY_TAIL) != 0)
        return 0;
    const std::string head(name, length - tail);
    const size_t dot = head.rfind('.');
    if (dot == 0 || dot == std::string::npos || dot + 1 == head.size())
        return 0;
    char *end = nullptr;
    const long run = strtol(head.c_str() + dot + 1, &end, 10);
    return *end == '\0' && run > 0 ? run : 0;
}

void remove_leftovers(int folder_fd)
{
    const int listing = openat(folder_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *folder = listing >= 0 ? fdopendir(listing) : nullptr;
    if (folder == nullptr) {
        if (listing >= 0)
            close(listing);
        return;
    }
    // cppcheck-suppress readdirCalled
    for (const struct dirent *entry; (entry = readdir(folder)) != nullptr;) {
        const long run = temporary_file_run(entry->d_name);
        if (run != 0 && run != (long)getpid() && kill((pid_t)run, 0) != 0 && errno == ESRCH)
            unlinkat(folder_fd, entry->d_name, 0);
    }
    closedir(folder);
}

// Whether the file name of the folder holds exactly these bytes.
static bool holds(int folder_fd, const char *name, const char *data, size_t length)
{
    const int fd = openat(folder_fd, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat file;
    bool same = fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && (size_t)file.st_size == length &&
                (file.st_mode & 07777) == 0644;
    char buffer[16384];
    for (size_t at = 0; same && at < length;) {
        const ssize_t got = read(fd, buffer, sizeof buffer);
        same = got > 0 && (size_t)got <= length - at && memcmp(buffer, data + at, (size_t)got) == 0;
        at += got > 0 ? (size_t)got : 0;
    }
    close(fd);
    return same;
}

static bool write_all(int fd, const char *data, size_t length)
{
    while (length > 0) {
        const ssize_t put = write(fd, data, length);
        if (put < 0 && errno == EINTR)
            continue;
        if (put <= 0)
            return false;
        data += put;
        length -= (size_t)put;
    }
    return true;
}

bool put_file(int folder_fd, const char *folder, const char *name, const char *data,
              size_t length)
{
    if (holds(folder_fd, name, data, length))
        return true;
    const std::string temporary = std::string(".") + name + "." + std::to_string((long)getpid()) +
                                  TEMPORARY_TAIL;
    const int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = openat(folder_fd, temporary.c_str(), flags, 0644);
    // One of a killed run that had this run's number.
    if (fd < 0 && errno == EEXIST && unlinkat(folder_fd, temporary.c_str(), 0) == 0)
        fd = openat(folder_fd, temporary.c_str(), flags, 0644);
    bool written = fd >= 0 && fchmod(fd, 0644) == 0 && write_all(fd, data, length);
    const int saved_errno = errno;
    if (fd >= 0)
        written = close(fd) == 0 && written;
    if (written && renameat(folder_fd, temporary.c_str(), folder_fd, name) == 0)
        return true;
    fprintf(stderr, "vantrel-record: %s/%s cannot be written: %s\n", folder, name,
            strerror(written ? errno : saved_errno));
    if (fd >= 0)
        unlinkat(folder_fd, temporary.c_str(), 0);
    return false;
}

// record/files.h -- the files of STATE_DIR/history/, which web servers
// serve: the folder opened without following a link, every file written
// relative to it, whole, and only when its content changes.
#ifndef VANTREL_RECORD_FILES_H
#define VANTREL_RECORD_FILES_H

#include <cstddef>

// Opens the folder at path, making it (mode 0755) when missing; never
// through a link, and only a folder that its group and others cannot
// write. -1 after the line saying why it cannot be used.
int open_history_folder(const char *path);

// Removes the temporary files that runs killed while writing left in the
// folder; those of runs still going are theirs.
void remove_leftovers(int folder_fd);

// Puts the length bytes of data into the folder as name, unless the file
// holds them already (its time then stays): written under a temporary
// name, then renamed over name, at mode 0644, so that a visitor never gets
// half a file. false after the line naming folder/name and why.
bool put_file(int folder_fd, const char *folder, const char *name, const char *data,
              size_t length);

#endif

/*
 * testFiles.h --
 *
 *    Small helpers of every test folder for files, the strings the
 *    library hands out and the output of shell commands.
 */

#ifndef TEST_FILES_H
#define TEST_FILES_H

#include <sys/types.h>

#include <string>

/* The whole content of a file; "" when it cannot be read. */
std::string ReadFile(const std::string &path);

/*
 * Writes text as the whole content of path, making its folders first; a
 * mode other than 0 is then given to the file. FALSE on failure.
 */
bool WriteFile(const std::string &path, const std::string &text, mode_t mode = 0);

/* TRUE when something (a link included) is at path. */
bool PathExists(const std::string &path);

/* The text of a string the library allocated, which is freed; "<null>" for NULL. */
std::string TakeStr(char *s);

/*
 * Runs a shell command and answers its standard output; its wait status
 * in *status, -1 when it could not run.
 */
std::string RunShell(const std::string &command, int *status = nullptr);

#endif /* TEST_FILES_H */

// Hooks for tests of the toolbox; the programs never use them. Each stays set until it is
// set back; nothing here fails.
#ifndef ZIDURIZ_TOOLBOX_TESTING_H
#define ZIDURIZ_TOOLBOX_TESTING_H

// Outputs (toolbox/output.h): the renames that put outputs in place go through `rename`
// until it is set back to nullptr, so that a test can make one of them fail at will.
void SetOutputRenameForTests(int (*rename)(const char* from, const char* to));

// Outputs: with `on`, a new file is put in place as on a file system without the no-replace
// rename (a hard link, then the temporary name removed), so that this way is tested too.
void SetOutputLinkInPlaceForTests(bool on);

#endif  // ZIDURIZ_TOOLBOX_TESTING_H

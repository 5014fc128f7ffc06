// Hooks for tests of the toolbox; the programs never use them. Each stays set until it is
// set back; nothing here fails.
#ifndef ZIDURIZ_TOOLBOX_TESTING_H
#define ZIDURIZ_TOOLBOX_TESTING_H

// Outputs (toolbox/output.h): each step of a Commit that puts a file in place, or moves an
// old one aside, first calls `hook` with its number (counted from 1 since the hook was set);
// when the hook returns -1, the step fails with the hook's errno. nullptr: no hook.
void SetOutputPlacingHookForTests(int (*hook)(int step));

// Outputs: RemoveTemporaryOutputs calls `hook` once it has removed the hidden files, before
// the program ends, so that a test can hold the ending there. nullptr: no hook.
void SetOutputEndingHookForTests(void (*hook)());

// Outputs: with `on`, a new file is put in place as on a file system without the no-replace
// rename (a hard link, then the temporary name removed), so that this way is tested too.
void SetOutputLinkInPlaceForTests(bool on);

// Outputs: with `on`, files not yet in place have hidden names from the start, as on a file
// system that cannot make files without a name (O_TMPFILE).
void SetOutputNamedTemporariesForTests(bool on);

#endif  // ZIDURIZ_TOOLBOX_TESTING_H

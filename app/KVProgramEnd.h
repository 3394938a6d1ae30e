// The last step of the program, once the window and the application are gone.
#ifndef MORVANE_KV_PROGRAM_END_H
#define MORVANE_KV_PROGRAM_END_H

// Returns status, for main to return, when no picture is still decoding.
// Quit does not wait for a picture that is (a read may never end), and the
// static state its decoder uses must stay: then the program ends here with
// status, its output flushed, without running the static destructors.
int endProgram(int status);

#endif

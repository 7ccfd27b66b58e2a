// The device of the image target and the script of file operations it runs
// on it, with the bookkeeping of what the tree must hold afterwards.
//
// Script operations, 4 bytes each (code, a, b, c; code modulo the count):
//  0 create and write   name a, extension b, length c
//  1 delete             the a-th record of the current directory
//  2 rename             the a-th record to name b, extension c
//  3 attribute          the a-th record, value b
//  4 make directory     name a
//  5 remove directory   the a-th record
//  6 change directory   a: root, up, or into the b-th record
//  7 format
//  8 add-only write     new file of name a: operation b, count c
//  9 add-only write     into the a-th record: operation b, count c
// 10 terminate          the a-th record
// 11 carry out the job  (EPROM devices) and open the next one
#ifndef BRELLIN_FUZZ_IMAGE_SCRIPT_H
#define BRELLIN_FUZZ_IMAGE_SCRIPT_H

#include "harness.h"
#include "model.h"

#include <string>
#include <vector>

namespace fuzz {

struct Device {
    int32_t h = 0;
    Exact state{BRELLIN_STATE_SIZE};
    int port = 0;
    int index = -1;
    const FamilyFacts *family = nullptr;
    int packet_length = 29;

    void *State() { return state.data(); }
    // Makes the device the current one of the state buffer.
    void Select();
    // A new caller: a state buffer never used (no job, the root current).
    void NewCaller() {
        state = Exact(BRELLIN_STATE_SIZE);
        Select();
    }
    Model ReadModel() { return ModelOf(port, index, *family); }
};

// VXChangeDirectory with a path of names from '.' (the current directory)
// or '\' (the root).
int16_t ChangeDirectory(Device &d, char reference, const std::vector<std::string> &names);

// Runs the script; before is the model of the device as it was.
void RunScript(Device &d, const Model &before, const Bytes &script);

}  // namespace fuzz

#endif

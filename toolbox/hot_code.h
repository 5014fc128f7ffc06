// Where the frame loop's hottest functions sit in memory: ZIDURIZ_HOT_FUNCTION before the
// definition of a function whose loops take much of a frame's time (a render path, the
// colour conversion, the window's scaling, the palette cycling).
//
// A CPU fetches and caches decoded instructions in aligned blocks of 64 bytes, and how a
// short loop falls across those blocks can change its speed by a third. The compiler lays
// out a function's loops relative to the function's start, but where the function starts
// (within 16 bytes) is the linker's choice, which every change to the code linked before it
// can move. Starting on 64 bytes, a marked function has the one layout its own code gives
// it, whatever else changes in the program. It costs at most 48 bytes of padding each.
//
// Header only; nothing here can fail. Where the instructions are not fetched from memory
// in such blocks (WebAssembly) the mark does nothing.
#ifndef ZIDURIZ_TOOLBOX_HOT_CODE_H
#define ZIDURIZ_TOOLBOX_HOT_CODE_H

#if defined(__GNUC__) && !defined(__wasm__)
#define ZIDURIZ_HOT_FUNCTION [[gnu::aligned(64)]]
#else
#define ZIDURIZ_HOT_FUNCTION
#endif

#endif  // ZIDURIZ_TOOLBOX_HOT_CODE_H

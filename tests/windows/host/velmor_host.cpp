// A Windows host of slurrysim.dll, calling it as a front end does: the DLL is
// loaded at run time, VELMOR looked up by name and called through a pointer
// of the convention the platform gives it, with the 55 arguments of a case.
//
//   velmor_host DLL CASE.json [--plain] [--detached] [--callbacks]
//
// The call runs in the working directory; its transcript goes to the
// process's standard output. After the call returned, "args.json" holds the
// written-back arguments, as the Linux runner writes them. A 32-bit host
// looks VELMOR up under its decorated name _VELMOR@220, the name a
// spreadsheet macro declares, or with --plain under VELMOR; a 64-bit host
// under VELMOR. With --detached the host gives up its console first, as a
// host without one (a spreadsheet) runs, and calls VELMOR twice: each call
// then opens a console of its own, which takes the transcript, and releases
// it at its end. With --callbacks the host registers a progress callback
// and a record hook of the library's convention (standard call on 32 bits,
// as a spreadsheet macro's AddressOf gives) and writes, after the call,
// "callbacks.txt": the number of progress calls and of step and output
// records, and the last time each saw.
//
// Exit status: 0 after the call returned and "args.json" was written; 1 is
// the library's own, a fatal stop ending the process inside the call; 2 a
// wrong command line, 3 a case that cannot be passed on, 4 a DLL that does
// not load, 5 an entry not found, 6 "args.json" not written.
#define WIN32_LEAN_AND_MEAN
#include <windows.h>
// windows.h spells void as the macro VOID, the name of argument 38, which
// the parameter list and the storage below use
#undef VOID

#include <cstdio>
#include <cstring>
#include <string>

#include "slurrysim/velmor.h"
#include "support/argument_storage.h"
#include "support/case_arguments.h"

namespace {

// the convention the header declares VELMOR with: standard call on 32 bits
using VelmorEntry = void(VELMOR_CALL*)(VELMOR_PARAMS);

using SetProgress = void(VELMOR_CALL*)(velmor_progress_fn, void*);
using SetRecordHook = void(VELMOR_CALL*)(velmor_record_fn, void*);

struct Seen {
    long progress = 0, steps = 0, outputs = 0;
    double progress_time = 0, record_time = 0;
};

void VELMOR_CALL on_progress(double time, double, int32_t, void* user) {
    Seen* seen = static_cast<Seen*>(user);
    seen->progress = seen->progress + 1;
    seen->progress_time = time;
}

int VELMOR_CALL on_record(const velmor_record* r, void* user) {
    Seen* seen = static_cast<Seen*>(user);
    if (r->kind == VELMOR_RECORD_STEP) seen->steps = seen->steps + 1;
    if (r->kind == VELMOR_RECORD_OUTPUT) seen->outputs = seen->outputs + 1;
    seen->record_time = r->time;
    return 0;
}

int fail(int status, const std::string& message) {
    std::fprintf(stderr, "velmor_host: %s\n", message.c_str());
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    bool plain = false;
    bool detached = false;
    bool callbacks = false;
    const char* dll = nullptr;
    const char* case_path = nullptr;
    for (int k = 1; k < argc; ++k) {
        if (std::strcmp(argv[k], "--plain") == 0) plain = true;
        else if (std::strcmp(argv[k], "--detached") == 0) detached = true;
        else if (std::strcmp(argv[k], "--callbacks") == 0) callbacks = true;
        else if (!dll) dll = argv[k];
        else if (!case_path) case_path = argv[k];
        else return fail(2, std::string("unexpected argument ") + argv[k]);
    }
    if (!dll || !case_path) return fail(2, "usage: velmor_host DLL CASE.json [--plain] [--detached] [--callbacks]");

    slurrysim::golden::CaseData c;
    std::string error;
    if (!slurrysim::golden::read_case(case_path, c, error)) return fail(3, error);
    const auto args = slurrysim::golden::call_arguments(c);

    const HMODULE lib = LoadLibraryA(dll);
    if (!lib) return fail(4, std::string(dll) + ": not loaded, error " + std::to_string(GetLastError()));
#if defined(_WIN64)
    const char* name = "VELMOR";  // one convention, plain names
    (void)plain;
#else
    const char* name = plain ? "VELMOR" : "_VELMOR@220";
#endif
    const auto entry = reinterpret_cast<VelmorEntry>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
    if (!entry) return fail(5, std::string(name) + " not found in " + dll);

    Seen seen;
    if (callbacks) {
        const auto set_progress =
            reinterpret_cast<SetProgress>(reinterpret_cast<void*>(GetProcAddress(lib, "velmor_set_progress")));
        const auto set_record_hook =
            reinterpret_cast<SetRecordHook>(reinterpret_cast<void*>(GetProcAddress(lib, "velmor_set_record_hook")));
        if (!set_progress || !set_record_hook) return fail(5, std::string("the callback setters not found in ") + dll);
        set_progress(on_progress, &seen);
        set_record_hook(on_record, &seen);
    }

    if (detached) {
        FreeConsole();
        // the second call starts from the arguments the first one was given
        auto first = slurrysim::golden::call_arguments(c);
        entry(VELMOR_ARGUMENTS_OF(first.get()));
    }
    entry(VELMOR_ARGUMENTS_OF(args.get()));

    if (!slurrysim::golden::write_args_json(c, *args)) return fail(6, "args.json could not be written");
    if (callbacks) {
        FILE* f = std::fopen("callbacks.txt", "w");
        if (!f) return fail(6, "callbacks.txt could not be written");
        std::fprintf(f, "progress %ld steps %ld outputs %ld progress_time %.17g record_time %.17g\n", seen.progress,
                     seen.steps, seen.outputs, seen.progress_time, seen.record_time);
        std::fclose(f);
    }
    return 0;
}

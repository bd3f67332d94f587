#include "orvelert_api.hpp"

#include <cstring>
#include <exception>
#include <iostream>
#include <new>
#include <string>
#include <string_view>

#include "core/base/arg_reader.hpp"
#include "core/base/fatal.hpp"
#include "core/base/memory_budget.hpp"
#include "core/base/solver_files.hpp"
#include "orvelert_events.hpp"

namespace orvelert_api {

State& state() {
    static State s;
    return s;
}

namespace {

constexpr std::size_t slot_size = 256;
constexpr std::int32_t max_slots = 128;
// The worker's own limit; the OpenMP runtime fails to start far more threads.
constexpr std::int32_t max_threads = 256;

// The text of a slot up to its NUL; false when the slot holds no NUL.
bool slot_text(const char* slots, std::int32_t index, std::string_view& text) {
    const char* slot = slots + static_cast<std::size_t>(index) * slot_size;
    const void* nul = std::memchr(slot, '\0', slot_size);
    if (nul == nullptr) return false;
    text = std::string_view(slot, static_cast<std::size_t>(static_cast<const char*>(nul) - slot));
    return true;
}

constexpr const char* memory_message = "the calculation needs more memory than the machine has";

bool blank(std::string_view text) { return text.find_first_not_of(' ') == std::string_view::npos; }

}  // namespace

}  // namespace orvelert_api

extern "C" std::int32_t orvelert_abi_version(void) { return 1; }

extern "C" void orvelert_on_failure(orvelert_failure_fn handler) { set_failure_handler(handler); }

extern "C" std::int32_t orvelert_run(std::int32_t mode, std::int32_t count, const char* slots,
                                     orvelert_progress_fn progress, std::int32_t* status) {
    using namespace orvelert_api;
    arg_reader::Arg_info info;
    if (status != nullptr) *status = -1;
    if (state().used != 0) return 4;
    if (status == nullptr || slots == nullptr) return 1;
    if ((mode != 0 && mode != 1) || count < 2 || count > max_slots) return 1;
    if (count % 2 != 0) return 1;
    for (std::int32_t k = 0; k < count / 2; ++k) {
        std::string_view option;
        std::string_view value;
        if (!slot_text(slots, 2 * k, option)) return 1;
        if (!slot_text(slots, 2 * k + 1, value)) return 1;
        arg_reader::arg_reader_orveltomo2d(info, option, value);
    }
    // A refused option says why, in the run log and to the caller; the status
    // alone cannot.
    const auto refuse = [](const std::string& reason) {
        std::cerr << "orvelert_run: " << reason << std::endl;
        report_failure(reason);
        return 1;
    };
    if (blank(info.d)) return refuse("no data file (-d) is given");
    if (blank(info.r)) return refuse("the result base name (-r) is empty");
    if (mode == 1 && blank(info.m)) return refuse("a forward calculation needs a model file (-m)");
    if (info.maxiter < 1 || info.maxiter > 99) return refuse("-maxiter must lie between 1 and 99");
    if (info.np < 0 || info.np > max_threads) return refuse("-np is outside the thread counts the solver runs");
    // Only these approximations have a solve; any other would model nothing.
    if (!info.approx) return refuse("-approx must be fd, fe or hy");
    state().used = 1;
    // A cancelled run (SIGTERM) must not leave the temporary file of a model
    // being rewritten beside the user's model.
    solver_files::remove_temporaries_on_termination();
    orvelert_events::state().progress = progress;
    std::int32_t code = 0;
    std::int32_t iterations = -1;
    // No exception may cross the C boundary: a calculation that throws (an
    // allocation the machine cannot give, a stream error) is reported and
    // refused like any other failed call.
    try {
        if (mode == 0) {
            solve_inv_(info, code, iterations);
        } else {
            solve_fwd_(info, code, iterations);
        }
    } catch (const Refusal& refusal) {
        print_fatal_message(refusal.what());
        report_failure(refusal.what());
        code = 1;
        iterations = -1;
    } catch (const memory_budget::Shortage& shortage) {
        // Found before the calculation's large arrays were taken.
        code = refuse(std::string(memory_message) + ": " + shortage.what());
        iterations = -1;
    } catch (const std::bad_alloc&) {
        // Found on the way: the figures of what was left of the estimate.
        code = refuse(std::string(memory_message) + ": " + memory_budget::exhausted().what());
        iterations = -1;
    } catch (const std::exception& e) {
        code = refuse(std::string("the calculation failed: ") + e.what());
        iterations = -1;
    } catch (...) {
        code = refuse("the calculation failed");
        iterations = -1;
    }
    *status = iterations;
    orvelert_events::state().progress = nullptr;
    return code;
}

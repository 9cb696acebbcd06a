// What a step came to (a firmware step of an update, a settings read or write): done, or failed
// with why in words a person can act on. Each caller that hands a failure up puts what it was
// doing in front ("writing page 19: the adapter did not answer within 1 s, twice").
#pragma once

#include <string>
#include <utility>

#include "serial/fail_codes.h"
#include "serial/link_session.h"

namespace tornelvox {

struct StepResult {
    bool done = true;
    FailReason code = kFailNone;  // why it failed, by name; kFailNone when done or cancelled
    std::string where;            // what was being done, outermost first; may be empty
    std::string why;              // what went wrong; empty when done

    explicit operator bool() const { return done; }

    static StepResult Done() { return {}; }
    static StepResult Failed(FailReason code, std::string why) {
        return {false, code, "", std::move(why)};
    }

    // The failure as one line: "where: why", or why alone. Empty when done.
    std::string Cause() const {
        if (done) return "";
        return where.empty() ? why : where + ": " + why;
    }

    // Puts what the caller was doing in front of the failure; a result that is done stays so.
    StepResult &Within(const std::string &context) {
        if (!done) where = where.empty() ? context : context + ": " + where;
        return *this;
    }
};

// Records a failed result's reason as the session's FailCode (RecordFailure), where the step hands
// it up, and hands it on. A reason of the serial link (IsLinkFailure) was recorded by the link
// when its call failed, and is not recorded again; a cancellation (kFailNone) records nothing.
inline StepResult Recorded(LinkSession &link, StepResult result) {
    if (!result.done && !IsLinkFailure(result.code)) RecordFailure(link, result.code);
    return result;
}

}  // namespace tornelvox

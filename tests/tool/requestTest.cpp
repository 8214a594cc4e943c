// The request a thread reports into: a job's record is left behind whole
// when the job ends by an exception (its containers running out of memory),
// so the failure line that follows writes into the record still alive.
#include <gtest/gtest.h>

#include <new>

#include "report/request.h"

namespace {

TEST(RequestScope, AnExceptionPutsTheRequestBeforeItBack)
{
    RequestRecord outer;
    RequestScope whole(&outer);
    for (int thrown = 0; thrown < 2; ++thrown) {
        SCOPED_TRACE(thrown ? "left by an exception" : "left at its end");
        try {
            RequestRecord page;
            RequestScope scope(&page);
            EXPECT_EQ(currentRequest(), &page);
            if (thrown)
                throw std::bad_alloc();
            requestEnd(0);
        } catch (const std::bad_alloc&) {
        }
        EXPECT_EQ(currentRequest(), &outer);
    }
    requestFailed("x.bmp", -1, "words");  // into the outer record, which lives
    EXPECT_EQ(outer.failedFile, "x.bmp");
}

}  // namespace

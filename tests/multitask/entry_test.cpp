// multitask_regression's mexFunction through the stand-in host: the result and
// its record, the progress lines, Ctrl-C, and every heap failure turned into
// multitask_regression:outOfMemory.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "heap_failures.h"
#include "standin.h"

namespace {

using standin::Array;

// Orthonormal columns: row j of the optimum is the shrinkage of row j of A'Y,
// here (3, 4) * (1 - 1/5) and a zero row.
Array design() { return standin::matrix(3, 2, {1, 0, 0, 0, 1, 0}); }
Array responses() { return standin::matrix(3, 2, {3, 0.5, 0, 4, 0, 0}); }

TEST(MultitaskEntry, ReturnsTheOptimumAndItsRecord) {
  const Array A = design(), Y = responses();
  const std::vector<Array> outputs =
      standin::call(2, {A.get(), Y.get(), standin::scalar(1).get(), standin::scalar(2).get(),
                        standin::text("Tolerance").get(), standin::scalar(1e-15).get()});
  const std::vector<double> B = standin::values(outputs[0].get());
  const std::vector<double> expected = {2.4, 0, 3.2, 0};
  for (std::size_t i = 0; i < B.size(); ++i) EXPECT_NEAR(B[i], expected[i], 1e-12) << i;
  const mxArray* info = outputs[1].get();
  EXPECT_EQ(standin::values(standin::field(info, "converged")), std::vector<double>{1});
  EXPECT_EQ(standin::textOf(standin::field(info, "reason")), "gap below tolerance");
  EXPECT_EQ(standin::textOf(standin::field(info, "method")), "coordinate");
  EXPECT_EQ(standin::values(standin::field(info, "nonzeroRows")), std::vector<double>{1});
  EXPECT_EQ(standin::values(standin::field(info, "lambdaMax")), std::vector<double>{5});
  EXPECT_EQ(standin::takeConsole(), "");
}

TEST(MultitaskEntry, VerbosePrintsOneLinePerGapEvaluation) {
  const Array A = design(), Y = responses();
  standin::call(1, {A.get(), Y.get(), standin::scalar(1).get(), standin::scalar(2).get(),
                    standin::text("verbose").get(), standin::scalar(1).get(), standin::text("PathLength").get(),
                    standin::scalar(2).get()});
  const std::string console = standin::takeConsole();
  EXPECT_EQ(console.rfind("lambda 1 of 2: iteration      0  objective 12.625", 0), 0u) << console;
  EXPECT_NE(console.find("\nlambda 2 of 2: iteration"), std::string::npos) << console;
}

// A design without closed form, so that solves take many iterations.
Array mixedDesign() { return standin::matrix(4, 3, {1, 2, 0, -1, 0, 1, 3, 1, 2, -2, 1, 0}); }
Array mixedResponses() { return standin::matrix(4, 2, {1, 0, 2, -1, 3, 1, 0, 2}); }

TEST(MultitaskEntry, CtrlCStopsTheSolveWithAnError) {
  const Array A = mixedDesign(), Y = mixedResponses();
  // The second gap evaluation sees the request.
  standin::requestInterrupt(1);
  EXPECT_EQ(standin::errorIdentifier(1, {A.get(), Y.get(), standin::scalar(1).get(), standin::scalar(1.5).get(),
                                         standin::text("Tolerance").get(), standin::scalar(0).get()}),
            "multitask_regression:interrupted");
  standin::requestInterrupt(-1);
}

TEST(MultitaskEntry, EachFailedHeapRequestIsOutOfMemoryOrTheHostsOwn) {
  // A path by the gradient method, so that both the path and the method's
  // scratch take heap memory.
  const Array A = mixedDesign(), Y = mixedResponses();
  const Array lambdas = standin::matrix(1, 2, {2, 1});
  const Array q = standin::scalar(INFINITY);
  const Array method = standin::text("Method"), gradient = standin::text("gradient");
  EXPECT_GT(testsupport::countOutOfMemoryErrors({A.get(), Y.get(), lambdas.get(), q.get(), method.get(), gradient.get()},
                                                "multitask_regression:outOfMemory"),
            10);
}

}  // namespace

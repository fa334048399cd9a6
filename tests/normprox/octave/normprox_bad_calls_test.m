## Every malformed call of normprox through the real Octave host: each raises
## its identifier with a message that names the argument, and after each the
## same session still gives exact results.

%!function check_session ()
%!  assert (normprox ([3 -0.5 4; -1 2 0], [1; 0.5], 1), [2 0 3; -0.5 1.5 0]);
%!  assert (normprox ([3 4], 1, 2), ((5 - 1) / 5) * [3 4]);
%!endfunction

%!test
%! ## identifier, what the message names, call, number of outputs
%! calls = {
%!   "normprox:wrongInputCount", "3 inputs",  @() normprox (), 1
%!   "normprox:wrongInputCount", "got 1",     @() normprox (ones (2)), 1
%!   "normprox:wrongInputCount", "got 2",     @() normprox (1, 1), 1
%!   "normprox:tooManyOutputs", "2 outputs", @() normprox ([1 2], 1, 2), 3
%!   "normprox:invalidV",        "V must",    @() normprox (struct ("v", 1), 1, 1), 1
%!   "normprox:invalidV",        "V must",    @() normprox (uint8 ([1 2]), 1, 1), 1
%!   "normprox:invalidV",        "V must",    @() normprox (single (1), 1, 1), 1
%!   "normprox:invalidV",        "V must",    @() normprox (int32 (1), 1, 1), 1
%!   "normprox:invalidV",        "V must",    @() normprox (1 + 2i, 1, 1), 1
%!   "normprox:invalidV",        "V must",    @() normprox (sparse ([1 0; 0 1]), 1, 1), 1
%!   "normprox:invalidV",        "V must",    @() normprox (true (2), 1, 1), 1
%!   "normprox:invalidV",        "V must",    @() normprox ("ab", 1, 1), 1
%!   "normprox:invalidV",        "V must",    @() normprox (ones (2, 2, 2), 1, 1), 1
%!   "normprox:invalidV",        "V must",    @() normprox ({1}, 1, 1), 1
%!   ## Sizes at 2^31 claim no memory when the other dimension is 0.
%!   "normprox:tooLarge",        "2^31",      @() normprox (zeros (2^31, 0), 1, 1), 1
%!   "normprox:tooLarge",        "2^31",      @() normprox (zeros (0, 2^31), 1, 1), 1
%!   "normprox:invalidRho",      "rho must",  @() normprox (ones (2), int32 ([1 1]), 1), 1
%!   "normprox:invalidRho",      "rho must",  @() normprox (ones (2), true (2, 1), 1), 1
%!   "normprox:invalidRho",      "rho must",  @() normprox (ones (2), {1, 1}, 1), 1
%!   "normprox:invalidRho",      "rho must",  @() normprox (ones (2), single ([1 1]), 1), 1
%!   "normprox:invalidRho",      "rho must",  @() normprox (ones (2), [1i 1], 1), 1
%!   "normprox:invalidRho",      "rho must",  @() normprox (ones (2), sparse ([1 1]), 1), 1
%!   "normprox:invalidRho",      "2x2 double", @() normprox (ones (4, 2), ones (2), 1), 1
%!   "normprox:invalidRho",      "1x1x4",     @() normprox (ones (4, 2), ones (1, 1, 4), 1), 1
%!   "normprox:rhoTooShort",     "M = 3",     @() normprox (ones (3, 2), [1 1], 2), 1
%!   "normprox:rhoTooShort",     "M = 2",     @() normprox (ones (2), [], 1), 1
%!   "normprox:rhoTooLong",      "got 3",     @() normprox (ones (2), [1 1 1], 1), 1
%!   ## A 2 x 2 rho for two rows used to be read as its first column.
%!   "normprox:rhoTooLong",      "got 4",     @() normprox (ones (2), [1 2; 3 4], 1), 1
%!   "normprox:invalidQ",        "q must",    @() normprox (ones (2), 1, sparse (2)), 1
%!   "normprox:invalidQ",        "q must",    @() normprox (ones (2), 1, {2}), 1
%!   "normprox:invalidQ",        "q must",    @() normprox (ones (2), 1, zeros (0, 3)), 1
%!   "normprox:invalidQ",        "q must",    @() normprox (ones (2), 1, []), 1
%!   "normprox:invalidQ",        "q must",    @() normprox (ones (2), 1, 2i), 1
%!   "normprox:invalidQ",        "q must",    @() normprox (ones (2), 1, true), 1
%!   "normprox:invalidQ",        "q must",    @() normprox (ones (2), 1, "2"), 1
%!   ## rho and q swapped: q used to be read as its first element.
%!   "normprox:invalidQ",        "1x2 double", @() normprox (ones (2), 3, [1 2]), 1
%!   "normprox:invalidQ",        "got NaN",   @() normprox (ones (2), 1, NaN), 1
%!   "normprox:invalidQ",        "got 0.5",   @() normprox (ones (2), 1, 0.5), 1
%!   "normprox:invalidQ",        "got 0",     @() normprox (ones (2), 1, int8 (0)), 1
%!   "normprox:invalidQ",        "got -Inf",  @() normprox (ones (2), 1, -Inf), 1
%!   "normprox:invalidOption",   "input 4",   @() normprox (1, 1, 1, 1), 1
%!   "normprox:invalidOption",   "pairs",     @() normprox (1, 1, 1, "Threads"), 1
%!   "normprox:invalidOption",   "input 4",   @() normprox (1, 1, 1, {"Threads"}, 2), 1
%!   "normprox:unknownOption",   "Threads, Method", @() normprox (1, 1, 1, "Thread", 2), 1
%!   "normprox:invalidThreads",  "'Threads'", @() normprox (1, 1, 1, "Threads", -1), 1
%!   "normprox:invalidThreads",  "got 1.5",   @() normprox (1, 1, 1, "threads", 1.5), 1
%!   "normprox:invalidThreads",  "4096",      @() normprox (1, 1, 1, "Threads", 5000), 1
%!   "normprox:invalidThreads",  "'Threads'", @() normprox (1, 1, 1, "Threads", [2 2]), 1
%!   "normprox:invalidThreads",  "'Threads'", @() normprox (1, 1, 1, "Threads", "2"), 1
%!   "normprox:invalidMethod",   "default, accurate", @() normprox (1, 1, 1.5, "method", "fast"), 1
%!   "normprox:invalidMethod",   "'Method'",  @() normprox (1, 1, 1.5, "Method", 2), 1
%!   "normprox:negativeRho",     "rho should be non-negative!", @() normprox (magic (4), [1 1 -1 1], 1), 1
%!   "normprox:negativeRho",     "rho should be non-negative!", @() normprox (zeros (2, 0), [0 -1], 2), 1
%! };
%! assert_all_refused (calls, @check_session);

%!test
%! ## A refused call assigns nothing.
%! try
%!   X = normprox (magic (4), [1 1 -1 1], 1);
%! catch
%! end_try_catch
%! assert (exist ("X", "var"), 0);
%! ## The accepted neighbours of the refusals above: integer q, q = 1 and
%! ## Inf, rho as a row or a column, and no rows with any empty rho.
%! assert (normprox ([3 4], 0, int8 (2)), [3 4]);
%! assert (normprox ([3 4; 1 1], [1 1], 1), normprox ([3 4; 1 1], [1; 1], 1));
%! assert (normprox ([1 -2 3 4], 3, Inf), [1 -2 2 2]);
%! assert (size (normprox (zeros (0, 3), zeros (1, 0), 2)), [0 3]);

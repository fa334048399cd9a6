% MULTITASK_REGRESSION  Multi-task regression with a row-group penalty.
%   B = MULTITASK_REGRESSION(A, Y, LAMBDA, Q) returns the d-by-T weights B
%   that minimise
%
%       1/2 * ||A*B - Y||_F^2 + LAMBDA * sum_i ||B(i,:)||_Q
%
%   so that the T tasks (columns of Y) share the same few features (columns
%   of A): whole rows of B are zero. The maximum norm takes the place of
%   ||.||_Q when Q >= 1e6. The proximal step is normprox's row shrinkage.
%
%   Inputs
%     A       n-by-d real, dense double matrix of finite values.
%     Y       n-by-T real, dense double matrix of finite values.
%     LAMBDA  a positive double scalar (Inf gives B = 0), or a vector of K
%             of them for a path: B is then d-by-T-by-K, each penalty
%             warm-started from the one before it (give them decreasing,
%             from info.lambdaMax down).
%     Q       real scalar of any numeric class, at least 1.
%   Outputs
%     B       d-by-T (or d-by-T-by-K) double array.
%     INFO    struct: converged (logical), reason ('gap below tolerance',
%             'iteration limit', 'gap stalled', 'objective not finite'),
%             message (why the solve ended, in a sentence), iterations,
%             objective, gap (the duality gap, an upper bound on
%             objective minus the optimum), nonzeroRows, screenedRows (rows
%             proven zero and removed), lambda, lambdaMax (the smallest
%             LAMBDA for which B = 0) and method. For a path each numeric
%             field has one row per penalty, and reason and message are
%             those of the first penalty that did not converge (the message
%             then starts 'lambda k: '). Each solve returns the point of
%             smallest gap among those it checked, never a less certain one,
%             and INFO holds that point's objective and gap.
%
%   Options, as name-value pairs after Q (names match ignoring case):
%     'Tolerance'      stop once gap <= Tolerance * objective (1e-8). The
%                      proximal steps take NORMPROX's accurate rule, so the
%                      gap falls to rounding at every Q (1e-9 and below);
%                      where rounding stops it the solve ends as 'gap
%                      stalled'.
%     'MaxIterations'  iterations, or passes over the rows (10000).
%     'B0'             d-by-T warm start (zeros).
%     'Verbose'        one line per gap evaluation (false).
%     'Method'         'auto' (coordinate descent for Q == 2, else the
%                      gradient method), 'gradient' (accelerated proximal
%                      gradient with restart, step from a power-iteration
%                      bound on ||A||_2 and backtracking) or 'coordinate'
%                      (block coordinate descent on working sets).
%     'Screening'      gap-safe removal of rows that are zero at the
%                      optimum (true); it never changes the solution.
%     'PathLength'     K: solve the path of K penalties from lambdaMax down
%                      to the scalar LAMBDA, equally spaced on a log scale.
%
%   Errors (identifier: when)
%     multitask_regression:wrongInputCount   fewer than 4 inputs
%     multitask_regression:tooManyOutputs    more than two outputs
%     multitask_regression:invalidA          A is not a real, dense double
%                                            matrix of finite values
%     multitask_regression:invalidY          the same for Y, or Y has another
%                                            row count than A
%     multitask_regression:tooLarge          a dimension (or d*T*K) of 2^31
%     multitask_regression:invalidLambda     not a non-empty double vector of
%                                            positive values
%     multitask_regression:invalidQ          not a real scalar of at least 1
%     multitask_regression:invalidOption     the inputs after Q are not
%                                            name-value pairs
%     multitask_regression:unknownOption     an option name it does not know
%     multitask_regression:invalidTolerance, multitask_regression:invalidMaxIterations,
%     multitask_regression:invalidB0, multitask_regression:invalidVerbose,
%     multitask_regression:invalidMethod, multitask_regression:invalidScreening,
%     multitask_regression:invalidPathLength
%                                            that option's value is not as
%                                            described above
%     multitask_regression:interrupted       Ctrl-C: the solve stops at its
%                                            next gap evaluation
%     multitask_regression:outOfMemory       the working copies could not be
%                                            allocated
%     multitask_regression:failed            an internal error that should not
%                                            happen (please report it)
%   A solve that does not converge is no error: INFO says why it stopped.
%
%   Examples
%     % Orthonormal columns: each row of A'*Y is shrunk on its own.
%     multitask_regression([eye(2); 0 0], [3 4; 0.5 0; 0 0], 1, 2)   % returns [2.4 3.2; 0 0]
%
%     A = randn(100, 40); Y = A(:, 1:3) * randn(3, 5) + 0.1 * randn(100, 5);
%     [~, info] = multitask_regression(A, Y, Inf, 2);
%     [B, info] = multitask_regression(A, Y, 0.2 * info.lambdaMax, 2);
%     find(any(B, 2))'      % the shared features
%
%   See also NORMPROX.

function varargout = quadsweep(varargin)
% QUADSWEEP  Newton direction of a sparse inverse-covariance problem.
%   D = QUADSWEEP(S, LAMBDA, MASK, TOL, SWEEPS, X, W) computes a direction D
%   for the p-by-p symmetric point X by randomised coordinate descent on the
%   quadratic model
%
%       F(D) = sum_t [ <S_t - W_t, D_t> + 1/2 <D_t, W_t*D_t*W_t> ]
%              + sum_ij lambda_ij * |X_ij + D_ij|
%
%   over K blocks t of p-by-p data, where <A,B> = sum(A(:).*B(:)), D_t is D
%   kept only where block t of MASK is positive, and lambda_ij is LAMBDA's
%   (i,j) entry summed over the blocks. With one block, MASK all ones and
%   W = inv(X), F is the second-order model of
%
%       -log(det(X)) + trace(S*X) + sum_ij lambda_ij * |X_ij|
%
%   at X, so D is the proximal Newton direction of the l1-penalised Gaussian
%   log-likelihood (the graphical lasso); X + alpha*D is the next iterate.
%   D = QUADSWEEP(..., SEED) seeds the C library's generator first (below).
%   D = QUADSWEEP(..., NAME, VALUE, ...) takes options as name-value pairs
%   after W or SEED (an eighth input that is text starts them), names
%   matched ignoring case, the last of a repeated name winning. No option
%   exists yet: any name is refused as unknown.
%   [D, INFO] = QUADSWEEP(...) also returns a struct: INFO.sweeps (sweeps
%   run), INFO.stoppedByTest (true when the stop test ended the last sweep),
%   INFO.activeSetSize (entries in the active set) and INFO.relativeChange
%   (the last sweep's change over the l1 norm of D; NaN when no sweep ran).
%   Ctrl-C stops a long call before its next sweep and raises
%   quadsweep:interrupted; the session goes on.
%
%   Inputs (real, dense double; MASK may also be logical; SWEEPS and SEED
%   of any numeric class)
%     S       p-by-(p*K): K >= 1 blocks of p-by-p side by side, e.g. the
%             sample covariance. K = floor(columns/p); later columns are
%             ignored. With no rows (p = 0), D is the empty 0-by-0 matrix.
%     LAMBDA  the penalty weights: exactly p*p*K values in the layout of S
%             (a p-by-(p*K) matrix, a p-by-p-by-K array or a column), or a
%             scalar for every entry of every block. The entries read (on
%             and above each block's diagonal) must be non-negative and not
%             NaN.
%     MASK    exactly p*p*K values in the layout of S: block t covers entry
%             (i,j) where its value is > 0 (or true).
%     TOL     a real double or [], accepted for compatibility; it has no
%             effect on D.
%     SWEEPS  number of sweeps: 0, or a count of at least 1 below 2^31,
%             truncated toward zero (2.9 runs two sweeps); 0 gives D = 0.
%             [] means 3.
%     X       p-by-p current point; only its upper triangle is read.
%     W       exactly p*p*K values in the layout of S: the blocks W_t of
%             the model, inv(X) for the graphical lasso.
%     SEED    optional integer value, 0 <= SEED < 2^32 (double, or any
%             integer class such as uint32); [] is the same as leaving it
%             out.
%   Output
%     D       p-by-p: the direction's upper triangle, diagonal included; the
%             entries below the diagonal are 0. The symmetric direction is
%             triu(D) + triu(D,1)'.
%
%   How it works
%     The active set, chosen once per call, holds the upper-triangle entries
%     where X is non-zero or where the model's gradient at D = 0 exceeds the
%     weight; every other entry of D stays 0. Each sweep shuffles the active
%     entries and updates them one at a time, each to the exact minimiser of
%     F along that entry and its mirror, and ends once the change made in the
%     sweep so far is no more than 0.05 times the l1 norm of D. An active
%     entry that no block covers comes out NaN.
%
%   Randomness
%     The shuffle draws from the C library's rand(), not from the random
%     generator of MATLAB or Octave, so rng, rand('seed',...) and
%     randn('state',...) do not decide the order. Without SEED the call
%     continues the process's rand() sequence and two equal calls can return
%     different directions; with SEED the module calls srand(SEED) once and
%     the same call gives the same bits. The C generator is process-wide:
%     seeding it also affects other code that draws from rand().
%
%   Errors (identifier: when)
%     quadsweep:wrongInputCount  fewer than 7 inputs
%     quadsweep:tooManyOutputs   more than two outputs requested
%     quadsweep:invalidS, quadsweep:invalidLambda, quadsweep:invalidMask,
%     quadsweep:invalidTol, quadsweep:invalidX, quadsweep:invalidW
%                                that input is not a real, dense double (or,
%                                for MASK, logical) array
%     quadsweep:tooLarge         p*p or p*p*K above 2^31
%     quadsweep:sTooNarrow       S has rows but fewer than p columns, so no
%                                block (it would give a NaN direction)
%     quadsweep:lambdaTooShort, quadsweep:maskTooShort, quadsweep:wTooShort
%                                fewer than p*p*K values (LAMBDA: and not a
%                                scalar)
%     quadsweep:lambdaTooLong, quadsweep:maskTooLong, quadsweep:wTooLong
%                                more than p*p*K values: the wrong p or K,
%                                which would read the wrong blocks
%     quadsweep:xTooShort        X holds fewer than p*p values
%     quadsweep:xWrongSize       X holds p*p values or more but is not
%                                p-by-p
%     quadsweep:negativeLambda   a weight read is negative: it would turn
%                                the penalty into a reward
%     quadsweep:nanLambda        a weight read is NaN
%     quadsweep:invalidSweeps    SWEEPS is not a real numeric scalar or [],
%                                or is NaN, infinite, negative, 2^31 or
%                                more, or strictly between 0 and 1 (almost
%                                surely a tolerance in the SWEEPS slot)
%     quadsweep:invalidSeed      SEED is not an integer value from 0 to
%                                2^32 - 1 in a real numeric scalar
%     quadsweep:invalidOption    the inputs after W or SEED are not
%                                name-value pairs
%     quadsweep:unknownOption    an option name that quadsweep does not know
%     quadsweep:outOfMemory      the scratch could not be allocated
%     quadsweep:interrupted      the user pressed Ctrl-C during the call
%     quadsweep:failed           the direction failed for another reason (its message says which)
%   Every refused call leaves the session working.
%
%   Example
%     % X = W = eye(2): one update per entry reaches the minimiser; the
%     % weight 0.25 pulls the off-diagonal entry from -0.5 to -0.25.
%     quadsweep([2 0.5; 0.5 3], 0.25*[0 1; 1 0], ones(2), [], [], eye(2), eye(2), 7)  % returns [-1 -0.25; 0 -2]
%
%   See also NORMPROX.

% Reached only where the module itself is not on the path: the built module
% takes the place of this file wherever both stand in one folder.
error('quadsweep:notBuilt', 'quadsweep is not built: run build_modules, or see README');
end

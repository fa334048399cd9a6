function varargout = normprox(varargin)
% NORMPROX  Row-wise proximal operator of a q-norm.
%   X = NORMPROX(V, RHO, Q) shrinks every row of V by the q-norm: row i of X
%   is the minimiser over x of
%
%       1/2 * ||x - V(i,:)||_2^2 + RHO(i) * ||x||_Q
%
%   with the maximum norm in place of ||x||_Q when Q >= 1e6. It is the
%   proximal step of the group penalty sum_i RHO(i)*||W(i,:)||_Q, as in a
%   proximal gradient (ISTA/FISTA) solver.
%
%   Inputs
%     V    M-by-N real, dense (full) double matrix; each row is shrunk on
%          its own.
%     RHO  the thresholds, real, dense double, each non-negative: a scalar
%          for every row, or a vector of exactly M values (M-by-1 or
%          1-by-M), one per row.
%     Q    real scalar of any numeric class, at least 1, that picks the rule:
%            Q == 1     soft thresholding, sign(v).*max(abs(v) - rho, 0);
%            Q == 2     Euclidean shrinkage, max(0, 1 - rho/norm(v)) * v;
%            Q >= 1e6   the maximum norm (Inf included): v minus the
%                       Euclidean projection of v onto the l1 ball of
%                       radius rho;
%            otherwise  a bisection on a scalar multiplier, each element
%                       solved by a safeguarded Newton iteration, to an
%                       absolute tolerance of 1e-8.
%   Output
%     X    M-by-N real double matrix.
%
%   X = NORMPROX(V, RHO, Q, NAME, VALUE, ...) takes options as name-value
%   pairs after Q, names matched ignoring case, the last of a repeated name
%   winning; a call without options is the call above:
%     'Threads'  n >= 1 threads, or 0 for every core (default 1, which starts
%                no thread). Rows go to the threads in blocks. Every rule
%                gives the bits of one thread, except the maximum norm, which
%                then starts the first row of each block of ceil(65536/N)
%                rows from multiplier 0: every n >= 2 gives the same bits,
%                within the rule's tolerance of one thread's. Reports come
%                out in row order, as with one thread.
%     'Method'   'default' or 'accurate'. 'accurate' shrinks the general-Q
%                rows by Newton's method on the multiplier and every
%                element at once, to about 1e-16 relative error whatever
%                the scale of V and RHO, and many times faster; Q = 1, 2 and
%                Q >= 1e6 keep their rules. The default certifies every
%                general-Q row: each finite row is within 1e-7 * max|V(i,:)|
%                of its minimiser. The general rule's result is kept, bits
%                and console text, where the residual of the row's
%                optimality conditions (or else the accurate rule's result)
%                shows it within that bound; elsewhere, and where it is not
%                finite for finite data, the accurate rule's result replaces
%                it (INFO.mended) and the rule's reports for that row are
%                not printed. Ask for 'accurate' when 1e-7 of the row's
%                largest magnitude is not enough: for a row's small
%                elements, or for a solver that is to reach a relative
%                duality gap near 1e-7 or below.
%
%   [X, INFO] = NORMPROX(...) also returns a struct that tells, row by row,
%   what happened:
%     INFO.rule         M-by-1 cell of 'soft', 'euclidean', 'maxnorm',
%                       'general' or 'accurate': the rule that shrank the row
%     INFO.multiplier   the final multiplier of the iterative rules (NaN
%                       for Q = 1 and 2)
%     INFO.outerSteps   iterations on the multiplier
%     INFO.innerSteps   element updates (general Q)
%     INFO.converged    logical: false where the row's rule reported a
%                       failure to converge
%     INFO.mended       logical: true where the default rule got the row
%                       wrong and the accurate rule's result replaced it
%     INFO.unconverged  the number of rows that did not converge
%   With one output nothing changes: same bits, same console text.
%
%   Ctrl-C stops a long call at the next row (the next block of rows with
%   threads) and raises normprox:interrupted; the session goes on.
%
%   Errors (identifier: when)
%     normprox:wrongInputCount  fewer than three inputs
%     normprox:tooManyOutputs   more than two outputs requested
%     normprox:invalidV         V is not a real, dense double matrix
%     normprox:tooLarge         M or N is 2^31 or more
%     normprox:invalidRho       RHO is not a real, dense double array, or
%                               holds M values but is not M-by-1 or 1-by-M
%                               (a 2-by-2 RHO for 4 rows)
%     normprox:rhoTooShort      RHO is not a scalar and holds fewer than M
%                               values
%     normprox:rhoTooLong       RHO is not a scalar and holds more than M
%                               values (rho longer than V has rows is almost
%                               surely a mistake, so it is not cut to M)
%     normprox:invalidQ         Q is not a real numeric scalar (an empty or
%                               a vector Q, as when RHO and Q are swapped),
%                               or Q is NaN or below 1, where the q-norm is
%                               not a norm
%     normprox:invalidOption    the inputs after Q are not name-value pairs
%                               (an odd count, or a name that is not a
%                               character row vector)
%     normprox:unknownOption    an option name that normprox does not know
%     normprox:invalidThreads   'Threads' is not an integer from 0 to 4096
%     normprox:invalidMethod    'Method' is not 'default' or 'accurate'
%     normprox:interrupted      the user pressed Ctrl-C during the call
%     normprox:threadFailure    the system refused to start any thread
%     normprox:negativeRho      a threshold is negative ("rho should be
%                               non-negative!"); no output is assigned
%     normprox:outOfMemory      the row scratch could not be allocated
%   Every refused call leaves the session working.
%
%   Properties
%     - Rows are processed in increasing order. For Q >= 1e6 each row's
%       projection starts from the multiplier the previous row ended with,
%       so a row's last bits can depend on the rows above it: shrinking the
%       rows in separate calls, or in another order, can differ within the
%       1e-8 tolerance.
%     - The iterative rules (Q >= 1e6 and general Q) print a report on the
%       console when they run out of iterations and carry on with the next
%       row; that row holds the last iterate.
%     - Results are reproducible to the bit: the same call gives the same
%       bits on every build.
%     - A NaN threshold is not refused; with Q = 1 or 2 its row comes out NaN.
%
%   Examples
%     normprox([3 -0.5 4; -1 2 0], [1; 0.5], 1)  % returns [2 0 3; -0.5 1.5 0]
%     normprox([3 4], 1, 2)                      % returns [2.4 3.2]
%     normprox([1 -2 3 4], 3, Inf)               % returns [1 -2 2 2]
%     normprox([3 -4 0 1], 1, 1.5)               % returns [2.287858 -3.162700 0 0.627148]
%     normprox([3 -4 0 1], 1, 1.5, 'Method', 'accurate')  % returns [2.287858 -3.162700 0 0.627148]
%
%   See also QUADSWEEP.

% Reached only where the module itself is not on the path: the built module
% takes the place of this file wherever both stand in one folder.
error('normprox:notBuilt', 'normprox is not built: run build_modules, or see README');
end

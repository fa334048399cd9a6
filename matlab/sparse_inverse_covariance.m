% SPARSE_INVERSE_COVARIANCE  l1-penalised Gaussian estimate of a precision matrix.
%   [X, W, INFO] = SPARSE_INVERSE_COVARIANCE(S, LAMBDA) minimises
%
%       trace(S*X) - log(det(X)) + sum_ij LAMBDA_ij * |X_ij|
%
%   over symmetric positive definite X (the graphical lasso), after
%   splitting the problem into the connected components of abs(S) > LAMBDA
%   (exact). W = inv(X). Each component is solved by passes over the
%   columns of W (block coordinate descent on the dual: each column a lasso
%   whose Gram matrix is the rest of W) where one data set observes every
%   variable, and otherwise by proximal Newton with coordinate-descent
%   directions (see 'Method').
%
%   S       p-by-p symmetric covariance (only the upper triangle is read), or
%           for K data sets (see 'Observed') a p-by-p-by-K array or a cell
%           array of K p-by-p matrices.
%   LAMBDA  a non-negative scalar, a p-by-p symmetric matrix, or a decreasing
%           vector of scalars: a path, one estimate per value (X is then
%           p-by-p-by-L), each started from the one before.
%
%   Options (name-value pairs, names in any case):
%     'PenalizeDiagonal'  true (default) or false: no penalty on the diagonal.
%     'Tolerance'         relative optimality to reach (default 1e-8): the
%                         largest minimum-norm subgradient over the largest
%                         penalty weight.
%     'MaxIterations'     Newton steps, or passes over the columns, allowed
%                         (default 100).
%     'X0', 'W0'          warm start, and optionally its inverse.
%     'Sweeps'            most sweeps per direction, or [first growth most]
%                         (default [1 2 1000]).
%     'Verbose'           one line per Newton iteration or pass over the
%                         columns (default false); a pass whose point was not
%                         evaluated shows NaN as its objective and optimality.
%     'Seed'              seed of the sweeps' shuffles (default 0).
%     'Threads'           threads: large components share them in their
%                         sweeps, small ones are solved side by side; the
%                         same result for every count; 0 for one per core
%                         (default 1).
%     'Screen'            split into components first (default true).
%     'Method'            'auto' (default): the column passes where one data
%                         set observes every variable, finished by Newton
%                         from their point where they stall (fewer samples
%                         than variables, tiny penalties), else Newton;
%                         'newton': always Newton; 'columns': the column
%                         passes alone (one data set observing every
%                         variable only). Newton also takes over wherever
%                         the passes cannot keep W positive definite.
%     'Observed'          p-by-K logical: data set t observes the variables
%                         Observed(:, t); the objective is then the sum over t
%                         of trace(S_t*X_t) - log(det(X_t)), X_t = X(o_t, o_t),
%                         plus the penalty, and W(:, :, t) holds inv(X_t).
%     'Weights'           K finite non-negative weights w_t that scale each
%                         data set's term (default: all 1, the plain sum);
%                         give the sets' sample counts to weigh them by
%                         size, as the sum of their log-likelihoods does.
%
%   INFO has fields converged, reason ('optimal', 'zeroDirection',
%   'iterationLimit', 'noDecrease', 'unbounded'), message, iterations (Newton
%   steps plus passes over the columns, the most over the components),
%   optimality, objective, dualityGap, components and isolated. The call
%   never fails for want of convergence: it returns the best point reached.
%   A problem with no minimiser (for instance no penalty on a singular S)
%   ends at once with reason 'unbounded' and a message naming the cause;
%   X and W are then NaN in the rows and columns of the components (of the
%   screening graph) that have no minimiser, the other components solved.
%   Ctrl-C stops the call within a fraction of a second (inside a
%   direction's sweeps and refinement too) with the error
%   sparse_inverse_covariance:interrupted.
%
%   Example:
%     S = [2 0.5; 0.5 1];
%     [X, W, info] = sparse_inverse_covariance(S, 0.1);
%
%   See also QUADSWEEP.

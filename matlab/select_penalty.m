% SELECT_PENALTY  Choose the penalty of a sparse inverse covariance or of a
% multi-task regression: cross-validation, EBIC or stability selection.
%   [LAMBDA, ESTIMATE, RESULT] = SELECT_PENALTY(CRITERION, X, ...) chooses
%   the penalty LAMBDA of the sparse inverse covariance of the n-by-p data X
%   (rows are samples), penalised off the diagonal as by
%   SPARSE_INVERSE_COVARIANCE(S, LAMBDA, 'PenalizeDiagonal', false), S the
%   empirical covariance of X (centred, divided by n). CRITERION is
%     'cv'     K-fold cross-validation: each fold's path over the grid,
%              warm-started from the largest penalty, scored by the held-out
%              Gaussian log-likelihood (the covariances of the training and
%              of the test rows, each centred on its own mean); the best mean
%              wins (the smaller penalty among equals), and the grid is
%              refined 'Refinements' - 1 times between the best's neighbours,
%              as scikit-learn's GraphicalLassoCV does.
%     'ebic'   one path on all rows; EBIC = -2 l + E log(n) + 4 Gamma E log(p),
%              l = n/2 (log det X - tr(S X)), E the edges (pairs i < j with
%              a non-zero entry); the smallest EBIC wins (Gamma = 0 is BIC).
%     'stars'  StARS as R's huge.select: the path on 'Subsamples' subsamples
%              of 'SubsampleSize' rows; theta_ij the fraction of them with the
%              edge (i, j); instability 4 sum_{i~=j} theta(1-theta)/(p(p-1));
%              the penalty just before the first whose instability reaches
%              'Beta' wins (the first penalty when none or the first does).
%   ESTIMATE is the p-by-p precision fitted to all rows at LAMBDA.
%
%   [ALPHA, B, RESULT] = SELECT_PENALTY(CRITERION, A, Y, ...) chooses alpha
%   of the multi-task regression of the n-by-T responses Y on the n-by-d
%   design A,
%       1/(2m) ||A_c*B - Y_c||_F^2 + alpha * sum_i ||B(i,:)||_Q
%   on m centred rows (MULTITASK_REGRESSION with lambda = alpha*m):
%     'cv'     each fold's path scored by the held-out mean squared error
%              averaged over the tasks, as scikit-learn's MultiTaskLassoCV;
%     'ebic'   one path on all rows, for Gaussian noise of one variance
%              shared by the tasks: l = -(nT/2) log(RSS/(nT)), RSS the
%              residual sum of squares; BIC = -2 l + df log(n), df the
%              non-zero entries of B; EBIC = BIC + 2 Gamma log(nchoosek(d, k)),
%              k the non-zero rows (Chen and Chen's extended BIC);
%     'stars'  theta_i the fraction of subsample paths in which row i of B
%              is not zero; instability 4 sum_i theta_i(1-theta_i)/d; the
%              choice as for the covariance.
%   B (d-by-T) is the refit on all rows, RESULT.intercept its intercepts (1-by-T).
%
%   The folds are scikit-learn's KFold: in order, or shuffled from 'Seed'
%   when it is given, the same in Octave and in Python (normprox.KFold). The
%   paths of the folds and subsamples are independent and run on 'Threads'
%   threads; the result does not depend on their number.
%
%   Inputs
%     CRITERION  'cv', 'ebic' or 'stars' (matched ignoring case).
%     X, A, Y    real, dense double matrices of finite values, at least 2
%                rows (X: at least 2 columns).
%   Outputs
%     LAMBDA     the chosen penalty (alpha).
%     ESTIMATE   the precision (p-by-p) or the weights B (d-by-T).
%     RESULT     struct: criterion; lambdas (the penalties, decreasing, a
%                column); best (index of the chosen one); lambda; converged
%                (of the refit); info (how the refit ended, the info struct
%                of sparse_inverse_covariance or multitask_regression:
%                converged, reason, message, iterations and the solver's
%                measures); for 'cv' folds (each row's test fold, 1 to
%                K), scores (L-by-K: log-likelihoods, or
%                mean squared errors for the regression) and meanScores; for
%                'ebic' edges (the regression: support, its non-zero rows,
%                and degreesOfFreedom), logLikelihood, bic and ebic; for
%                'stars' instability, frequency (theta at the chosen penalty,
%                p-by-p, or d-by-1 for the regression) and subsampleSize;
%                covariance (the inverse of the precision's estimate);
%                intercept.
%
%   Options, as name-value pairs (names match ignoring case):
%     'Lambdas'          the penalties, strictly decreasing (no refinement).
%     'PathLength'       the grid's length from the largest useful penalty
%                        (4 for 'cv' of the covariance, 100 for the
%                        regression, 10 for 'ebic' and 'stars').
%     'Ratio'            the grid's smallest over its largest (0.01, 0.001,
%                        0.1 respectively).
%     'Refinements'      grids in all for the covariance's 'cv' (4).
%     'Folds'            K (5), from 2 to n.
%     'Seed'             shuffles the folds; seeds the subsamples and the
%                        covariance solver's sweeps (0).
%     'Threads'          paths solved at the same time (1).
%     'Verbose'          one line per finished path (false).
%     'Gamma'            EBIC's gamma, at least 0 (0.5).
%     'Subsamples'       StARS's subsamples (20).
%     'SubsampleSize'    StARS's rows per subsample (floor(10 sqrt(n)) above
%                        144 rows, else floor(0.8 n), as huge).
%     'Beta'             StARS's instability threshold, in (0, 1) (0.1).
%     'MaxEdges'         end a path ('ebic', 'stars') after an estimate with
%                        more edges.
%     'PenalizeDiagonal' penalise the precision's diagonal too (false).
%     'Tolerance'        the solver's tolerance (1e-8).
%     'Q'                the regression's norm over the tasks, at least 1 (2).
%     'MaxIterations'    the solver's iterations (100 Newton steps for the
%                        covariance, 10000 for the regression).
%     'AssumeCentered'   the covariance's data are centred already (false).
%     'FitIntercept'     the regression fits intercepts (true).
%     'Method'           the regression's method: 'auto', 'gradient' or
%                        'coordinate', as MULTITASK_REGRESSION ('auto').
%     'MinimumChange'    end a path ('ebic', 'stars' of the covariance) once
%                        no entry changes by more than this times the
%                        largest (0: never).
%
%   Errors (identifier: when)
%     select_penalty:wrongInputCount     fewer than 2 inputs (3 for the regression)
%     select_penalty:tooManyOutputs      more than three outputs
%     select_penalty:invalidCriterion    not 'cv', 'ebic' or 'stars'
%     select_penalty:invalidX            X is not a real, dense double matrix
%                                        of finite values
%     select_penalty:invalidA            the same for A
%     select_penalty:invalidY            the same for Y, or Y's rows are not A's
%     select_penalty:tooLarge            a dimension of 2^31 or more
%     select_penalty:invalidData         fewer than 2 rows or variables
%     select_penalty:invalidLambdas      'Lambdas' not a non-empty double vector
%     select_penalty:gridNotDecreasing   'Lambdas' not strictly decreasing
%     select_penalty:invalidGrid         'Lambdas' not finite and positive
%     select_penalty:invalidPathLength   'PathLength' not an integer from 1 to 2^20
%     select_penalty:invalidRatio        'Ratio' outside (0, 1]
%     select_penalty:invalidRefinements  'Refinements' not an integer from 1 to 2^20
%     select_penalty:invalidFolds        'Folds' outside 2 to n
%     select_penalty:invalidSeed         'Seed' not an integer from 0 to 2^32 - 1
%     select_penalty:invalidThreads      'Threads' not an integer from 1 to 4096
%     select_penalty:invalidVerbose      'Verbose' not true or false
%     select_penalty:invalidGamma        'Gamma' negative or not finite
%     select_penalty:invalidSubsamples   'Subsamples' not a positive integer
%     select_penalty:invalidSubsampleSize 'SubsampleSize' outside 2 to n
%     select_penalty:invalidBeta         'Beta' outside (0, 1)
%     select_penalty:invalidMaxEdges     'MaxEdges' not an integer of at least 0
%     select_penalty:invalidPenalizeDiagonal 'PenalizeDiagonal' not true or false
%     select_penalty:invalidTolerance    'Tolerance' negative or not finite
%     select_penalty:invalidQ            'Q' below 1
%     select_penalty:invalidMaxIterations 'MaxIterations' not a positive integer
%     select_penalty:invalidAssumeCentered 'AssumeCentered' not true or false
%     select_penalty:invalidFitIntercept 'FitIntercept' not true or false
%     select_penalty:invalidMethod       'Method' not 'auto', 'gradient' or 'coordinate'
%     select_penalty:invalidMinimumChange 'MinimumChange' negative or not finite
%     select_penalty:invalidOption       the inputs after the data are not
%                                        name-value pairs
%     select_penalty:unknownOption       a name that is none of the above
%     select_penalty:interrupted         Ctrl-C; the session goes on
%     select_penalty:outOfMemory         the paths' memory could not be had
%     select_penalty:failed              a solver refused the problem (its
%                                        message says why)
%
%   Examples
%     select_penalty('ebic', [1 0; 0 1; -1 0; 0 -1; 2 1; 1 2], 'Lambdas', [0.5 0.1])  % returns [0.5]
%     X = randn(200, 30);
%     [lambda, precision, result] = select_penalty('cv', X, 'Folds', 5, 'Seed', 1);
%     errorbar(result.lambdas, result.meanScores, std(result.scores, 1, 2));
%
%   See also SPARSE_INVERSE_COVARIANCE, MULTITASK_REGRESSION.

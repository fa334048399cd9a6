function run_examples()
% RUN_EXAMPLES  Run every example script in this folder and report each verdict.
%   Needs the modules on the path (addpath('build/octave') after the CMake
%   build, or the folder that build_modules made). Raises an error naming the
%   examples that failed, after running them all.
examples = {'multitask_feature_selection', 'graph_recovery', 'penalty_selection'};
failed = {};
for k = 1:numel(examples)
  fprintf('\n=== %s\n', examples{k});
  try
    run_one(examples{k});
  catch err
    fprintf('%s: FAIL, %s\n', examples{k}, err.message);
    failed{end + 1} = examples{k}; %#ok<AGROW>
  end
end
fprintf('\n%d of %d examples passed\n', numel(examples) - numel(failed), numel(examples));
if ~isempty(failed)
  error('run_examples:failed', 'examples failed: %s', strjoin(failed, ', '));
end
end

function run_one(name)
% Each script runs in a workspace of its own.
eval(name);
end

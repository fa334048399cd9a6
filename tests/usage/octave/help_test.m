## The help files beside the modules that CMake builds: `help` reads them,
## calls still reach the modules, every error identifier that a module's entry
## can raise is documented, and every example returns what its comment says.
## A folder that holds a help file without its module gives the help and, for
## a call, a clear error.

%!function check_help (name, title, library = name)
%!  assert (regexp (which (name), ['\.' mexext() '$']) > 0,
%!          "%s does not resolve to its module", name);
%!  text = get_help_text (name);
%!  assert (strtrim (strsplit (text, "\n"){1}), title);
%!
%!  ## The identifiers the module can raise: those its gateway names, those
%!  ## the call layer writes for every function, and those of the function's
%!  ## description (one invalid<Name> per argument, and its own reasons).
%!  root = getenv ("NORMPROX_ROOT");
%!  raised = regexp (fileread (fullfile (root, "matlab", [name "_gateway.cpp"])), [name ':\w+'], "match");
%!  description = fullfile (root, library, [library "_call.cpp"]);
%!  layer = fileread (fullfile (root, "calls", "calls.cpp"));
%!  if (exist (description, "file"))
%!    layer = [layer fileread(description)];
%!    for row = regexp (fileread (description), '\n\s*\{"(\w+)", "\w+"', "tokens")
%!      raised{end+1} = [name ":invalid" upper(row{1}{1}(1)) row{1}{1}(2:end)];
%!    endfor
%!  endif
%!  reasons = regexp (layer, 'fail\(Fault::\w+, "(\w+)"', "tokens");
%!  raised = [raised, strcat([name ":"], [reasons{:}])];
%!  raised = unique (raised);
%!  assert (numel (raised) > 5);
%!  for id = raised
%!    assert (! isempty (strfind (text, id{1})), "%s: %s is not documented", name, id{1});
%!  endfor
%!
%!  ## Example lines have the form "call  % returns [expected]".
%!  examples = regexp (text, '\n\s*([^\n%]*?)\s*% returns (\[[^\n]*\])', "tokens");
%!  assert (numel (examples) > 0);
%!  for k = 1:numel (examples)
%!    got = eval (examples{k}{1});
%!    expected = eval (examples{k}{2});
%!    assert (size (got), size (expected));
%!    assert (max (abs (got(:) - expected(:))) <= 1e-6, "%s example wrong: %s", name, examples{k}{1});
%!  endfor
%!endfunction

%!test check_help ("normprox", "NORMPROX  Row-wise proximal operator of a q-norm.")
%!test check_help ("quadsweep", "QUADSWEEP  Newton direction of a sparse inverse-covariance problem.")
%!test check_help ("multitask_regression", "MULTITASK_REGRESSION  Multi-task regression with a row-group penalty.", "multitask")
%!test check_help ("select_penalty", "SELECT_PENALTY  Choose the penalty of a sparse inverse covariance or of a", "selection")

%!test
%! stubs = tempname ();
%! mkdir (stubs);
%! unwind_protect
%!   for name = {"normprox", "quadsweep"}
%!     copyfile (fullfile (getenv ("NORMPROX_ROOT"), "matlab", [name{1} ".m"]), stubs);
%!   endfor
%!   ## First on the path, the lone help files come before the built modules.
%!   addpath (stubs);
%!   for name = {"normprox", "quadsweep"}
%!     assert (which (name{1}), fullfile (stubs, [name{1} ".m"]));
%!     assert (! isempty (strfind (get_help_text (name{1}), upper (name{1}))));
%!     try
%!       feval (name{1}, 1, 1, 1);
%!       error ("help_test:noError", "the help file of %s did not raise", name{1});
%!     catch err
%!       assert (err.identifier, [name{1} ":notBuilt"]);
%!       assert (err.message, [name{1} " is not built: run build_modules, or see README"]);
%!     end_try_catch
%!   endfor
%! unwind_protect_cleanup
%!   rmpath (stubs);
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (stubs, "s");
%! end_unwind_protect
%! ## The built modules answer again.
%! assert (normprox ([3 4], 1, 2), ((5 - 1) / 5) * [3 4]);

## The two ways users build the modules outside CMake, build_modules.m and the
## Octave package, each checked against the modules that CMake builds in this
## tree (on the path when the file starts): the same bits for every rule of
## normprox and for a seeded quadsweep, only mexFunction exported, and help.

%!function out = reference_outputs ()
%!  ## One call per normprox rule (q = 1, 2, max norm, general q below and
%!  ## above 2) on rows of mixed signs, zeros and scales, and a seeded
%!  ## two-block quadsweep with a partial mask.
%!  V = [3 -4 0 1 2; 0 0 0 0 0; -1e-3 5 2.5 -7 0.25; 9 1 -1 3 -3];
%!  rho = [1; 0.5; 2; 0];
%!  out = {};
%!  for q = [1 2 Inf 1e6 1.5 3 7.25]
%!    out{end+1} = normprox (V, rho, q);
%!  endfor
%!  p = 6;
%!  A = reshape (sin (1:p*p), p, p);
%!  X = A' * A + p * eye (p);
%!  W = inv (X);
%!  S = [W + 0.1 * (A + A'), W - 0.05 * (A + A')];
%!  Lambda = 0.02 * ones (p, 2 * p);
%!  Mask = [ones(p), eye(p) + triu(ones(p), 3) > 0];
%!  out{end+1} = quadsweep (S, Lambda, Mask, [], 5, X, [W W], 11);
%!  ## Multi-task regression by both methods, q = 2 and 1.5.
%!  A = reshape (cos (1:8*6), 8, 6);
%!  Y = A(:, [1 4]) * [1 -2; 0.5 1] + 0.01 * reshape (sin (1:16), 8, 2);
%!  out{end+1} = multitask_regression (A, Y, 0.3, 2);
%!  out{end+1} = multitask_regression (A, Y, [0.5 0.3], 1.5, "Method", "coordinate", "Tolerance", 1e-6);
%!endfunction

%!function check_modules (folder, ref)
%!  ## Calls must reach the modules in `folder`, not those loaded before.
%!  clear normprox quadsweep multitask_regression
%!  for name = {"normprox", "quadsweep", "multitask_regression"}
%!    assert (strcmp (which (name{1}), fullfile (folder, [name{1} "." mexext()])));
%!    assert (! isempty (get_help_text (name{1})));
%!    [status, symbols] = system (["nm -D --defined-only " fullfile(folder, [name{1} "." mexext()])]);
%!    assert (status, 0);
%!    assert (regexp (strtrim (symbols), '^[0-9a-f]+ T mexFunction$'));
%!  endfor
%!  assert (isequal (reference_outputs (), ref));
%!endfunction

%!test
%! root = getenv ("NORMPROX_ROOT");
%! out = tempname ();
%! ref = reference_outputs ();
%! saved = getenv ("CXXFLAGS");
%! setenv ("CXXFLAGS", "-DUSER_SETTING");
%! addpath (root);
%! unwind_protect
%!   ## Named relative to the folder it is called from, the output folder comes
%!   ## back absolute, valid after a cd.
%!   [parent, name] = fileparts (out);
%!   here = cd (parent);
%!   unwind_protect
%!     assert (strcmp (build_modules (name), out));
%!   unwind_protect_cleanup
%!     cd (here);
%!   end_unwind_protect
%!   assert (getenv ("CXXFLAGS"), "-DUSER_SETTING");
%!   ## Every module that sources.mk lists, each with its help file.
%!   modules = strsplit (regexp (fileread (fullfile (root, "sources.mk")), '^MODULES = ([^\n]*)$',
%!                               "tokens", "once", "lineanchors"){1});
%!   assert (sort ({dir(out).name}(3:end)),
%!           sort ([strcat(modules, ".m"), strcat(modules, ["." mexext()])]));
%!   addpath (out);
%!   check_modules (out, ref);
%! unwind_protect_cleanup
%!   setenv ("CXXFLAGS", saved);
%!   rmpath (root);
%!   if (any (strcmp (strsplit (path (), pathsep ()), out)))
%!     rmpath (out);
%!   endif
%!   clear normprox quadsweep multitask_regression
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (out, "s");
%! end_unwind_protect

%!test
%! ## Installed into a temporary prefix, so that the user's packages are untouched.
%! work = tempname ();
%! ## The package's modules are copied to a folder that the build tree names,
%! ## for scripts/bits.sh to compare; none are left there if the test fails.
%! kept = getenv ("NORMPROX_PACKAGE_MODULES");
%! if (! isempty (kept) && exist (kept, "dir"))
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (kept, "s");
%! endif
%! mkdir (work);
%! ref = reference_outputs ();
%! unwind_protect
%!   pkg ("prefix", fullfile (work, "packages"), fullfile (work, "packages"));
%!   pkg ("local_list", fullfile (work, "local_list"));
%!   pkg ("global_list", fullfile (work, "global_list"));
%!   pkg ("install", "-local", getenv ("NORMPROX_PACKAGE"));
%!   [description, flag] = pkg ("describe", "-verbose", "normprox");
%!   assert (flag, {"Not loaded"});
%!   depends = description{1}.depends{1};
%!   assert ({depends.package, depends.operator}, {"octave", ">="});
%!   assert (compare_versions (version (), depends.version, ">="));
%!   pkg ("load", "normprox");
%!   info = pkg ("list", "normprox");
%!   assert (info{1}.loaded);
%!   assert (info{1}.license, "BSD-3-Clause");
%!   copying = fileread (fullfile (info{1}.dir, "packinfo", "COPYING"));
%!   assert (! isempty (strfind (copying, "Copyright (c) 2026, The normprox developers")));
%!   check_modules (info{1}.dir, ref);
%!   help_text = evalc ("help quadsweep");
%!   assert (! isempty (strfind (help_text, "QUADSWEEP  Newton direction")));
%!   if (! isempty (kept))
%!     mkdir (kept);
%!     assert (copyfile (fullfile (info{1}.dir, ["*." mexext()]), kept));
%!   endif
%!   pkg ("unload", "normprox");
%!   clear normprox quadsweep multitask_regression
%!   assert (! strncmp (which ("normprox"), work, numel (work)));
%! unwind_protect_cleanup
%!   ## Back to the user's prefix and lists without writing to them: clearing
%!   ## pkg resets the settings it keeps.
%!   clear pkg
%!   confirm_recursive_rmdir (false, "local");
%!   rmdir (work, "s");
%! end_unwind_protect

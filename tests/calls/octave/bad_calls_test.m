## The shared table of bad calls (tests/calls/bad_calls.txt) through the real
## host: each call raises the identifier of the table, and the session goes on.

%!test
%! table = fullfile (getenv ("NORMPROX_ROOT"), "tests", "calls", "bad_calls.txt");
%! rows = strsplit (fileread (table), "\n");
%! checked = 0;
%! for k = 1:numel (rows)
%!   row = strtrim (rows{k});
%!   if (isempty (row) || row(1) == "#")
%!     continue;
%!   endif
%!   fields = strtrim (strsplit (row, "|"));
%!   [name, identifier, inputs] = deal (fields{:});
%!   call = sprintf ("%s (%s);", name, inputs);
%!   try
%!     eval (call);
%!     error ("bad_calls:accepted", "%s was accepted; expected %s", call, identifier);
%!   catch err
%!     if (! strcmp (err.identifier, identifier))
%!       error ("bad_calls:identifier", "%s raised %s ('%s'); expected %s", call, err.identifier, err.message,
%!              identifier);
%!     endif
%!   end_try_catch
%!   assert (normprox ([3 -1], 1, 1), [2 0]);
%!   checked += 1;
%! endfor
%! assert (checked > 50);

## assert_all_refused (calls, check_session)
## CALLS is a table of rows {identifier, fragment, call, outputs}: each CALL,
## with OUTPUTS outputs, must raise IDENTIFIER, with the module's name before
## the message (as Octave shows a MEX error) and FRAGMENT somewhere in it (the
## argument that the message names). After each, CHECK_SESSION () asserts
## that the session still computes.
function assert_all_refused (calls, check_session)
  for k = 1:rows (calls)
    assert_refused (calls{k, :});
    check_session ();
  endfor
endfunction

function assert_refused (identifier, fragment, call, outputs)
  try
    switch (outputs)
      case 0
        call ();
      case 1
        result = call ();
      otherwise
        results = cell (1, outputs);
        [results{:}] = call ();
    endswitch
  catch err
    if (! strcmp (err.identifier, identifier))
      error ("assert_refused:identifier", "%s raised %s ('%s'); expected %s", func2str (call),
             err.identifier, err.message, identifier);
    endif
    module = strtok (identifier, ":");
    assert (strncmp (err.message, [module ": "], numel (module) + 2), err.message);
    assert (! isempty (strfind (err.message, fragment)),
            "%s: message '%s' does not name '%s'", func2str (call), err.message, fragment);
    return;
  end_try_catch
  error ("assert_refused:accepted", "%s was accepted; expected %s", func2str (call), identifier);
endfunction

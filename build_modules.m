function outdir = build_modules(outdir)
% BUILD_MODULES  Build the project's MEX modules in MATLAB or Octave.
%   BUILD_MODULES compiles every module that sources.mk lists (normprox,
%   quadsweep and the solvers) with the host's own MEX build command (mex in
%   MATLAB, mkoctfile --mex in Octave) into the folder mex/ beside this file
%   and copies their help files there. The solvers link the system's LAPACK
%   and BLAS (-llapack -lblas). Add that folder to the path:
%
%       build_modules
%       addpath(fullfile(pwd, 'mex'))   % from the project root
%       help normprox
%
%   BUILD_MODULES(OUTDIR) builds into OUTDIR instead (created if missing).
%   OUTDIR = BUILD_MODULES(...) returns the folder as an absolute path, which
%   stays valid after a cd.
%
%   Needs a GCC or Clang C++17 compiler (in MATLAB: mex -setup C++). The
%   sources and flags come from sources.mk, which the CMake build and the
%   Octave package read too: -ffp-contract=off -fno-fast-math keep the results
%   the same to the bit as those of the CMake build, and hidden visibility
%   makes each module export only mexFunction.
root = fileparts(mfilename('fullpath'));
if nargin < 1
  outdir = fullfile(root, 'mex');
end
if ~exist(outdir, 'dir')
  mkdir(outdir);
end
% fileattrib gives the folder's absolute name in both MATLAB and Octave.
[~, attributes] = fileattrib(outdir);
outdir = attributes.Name;
list = read_source_list(fullfile(root, 'sources.mk'));
flags = strjoin([list.MODULE_FLAGS, list.FLOAT_FLAGS], ' ');
includes = strcat('-I', fullfile(root, [list.HOST_INCLUDE_DIRS, list.KERNEL_INCLUDE_DIRS]));
exports = fullfile(root, list.HOST_EXPORTS{1});
names = list.MODULES;
for k = 1:numel(names)
  name = names{k};
  % The module's kernel library and those it uses: their sources, their
  % folders on the include path, their system libraries.
  library = list.([upper(name) '_LIBRARY']){1};
  libraries = [{library}, field_or_empty(list, [upper(library) '_USES'])];
  kernels = {};
  links = {};
  for library = libraries
    kernels = [kernels, list.([upper(library{1}) '_KERNELS'])];
    links = [links, strcat('-l', field_or_empty(list, [upper(library{1}) '_SYSTEM']))];
  end
  sources = fullfile(root, [list.([upper(name) '_ENTRY']), kernels, list.HOST_SOURCES]);
  module_includes = [includes, strcat('-I', fullfile(root, libraries))];
  output = fullfile(outdir, [name '.' mexext]);
  if exist('OCTAVE_VERSION', 'builtin')
    build_octave(output, flags, module_includes, exports, [sources, links]);
  else
    build_matlab(output, flags, module_includes, [sources, links]);
  end
  copyfile(fullfile(root, 'matlab', [name '.m']), outdir);
  fprintf('built %s\n', output);
end
end

function list = read_source_list(file)
% The `NAME = words` lines of sources.mk as a struct of cell arrays of words.
lines = regexp(fileread(file), '^([A-Z_]+) *= *([^\n]*)$', 'tokens', 'lineanchors');
list = struct();
for k = 1:numel(lines)
  list.(lines{k}{1}) = strsplit(strtrim(lines{k}{2}), ' ');
end
end

function words = field_or_empty(list, name)
% A list of sources.mk that a module may leave out.
if isfield(list, name)
  words = list.(name);
else
  words = {};
end
end

function build_octave(output, flags, includes, exports, sources)
% mkoctfile takes CXXFLAGS from the environment in place of its own, so its
% own come first; the caller's setting is put back afterwards.
saved = getenv('CXXFLAGS');
restore = onCleanup(@() setenv('CXXFLAGS', saved));
setenv('CXXFLAGS', [strtrim(mkoctfile('-p', 'CXXFLAGS')) ' ' flags]);
args = [{'--mex', '-o', output}, includes, sources, export_flags(exports)];
[log, status] = mkoctfile(args{:});
if status ~= 0
  error('build_modules:buildFailed', 'mkoctfile could not build %s:\n%s', output, log);
end
end

function build_matlab(output, flags, includes, sources)
compiler = mex.getCompilerConfigurations('C++', 'Selected');
if isempty(compiler)
  error('build_modules:noCompiler', 'no C++ compiler is set up for mex; run mex -setup C++');
end
if ~isempty(strfind(compiler.ShortName, 'MSVC'))
  error('build_modules:unsupportedCompiler', ...
        'the modules need GCC or Clang (MinGW on Windows); mex is set up for %s', compiler.Name);
end
% The separate-complex, 64-bit-size API that the modules are written for.
if verLessThan('matlab', '9.4')
  api = '-largeArrayDims';
else
  api = '-R2017b';
end
[outdir, name] = fileparts(output);
% MATLAB's own link step already limits the exports to mexFunction.
% libut holds MATLAB's interrupt query, which the host layer asks between rows.
% The solvers' -llapack -lblas name the system's libraries (32-bit integers),
% not MATLAB's own mwlapack and mwblas (64-bit integers).
mex(api, ['CXXFLAGS=$CXXFLAGS ' flags], '-outdir', outdir, '-output', name, ...
    includes{:}, sources{:}, '-lut');
end

function flags = export_flags(exports)
% Only mexFunction leaves the module, standard-library instances included.
if ismac()
  flags = {'-Wl,-exported_symbol,_mexFunction'};
elseif ispc()
  flags = {};
else
  flags = {['-Wl,--version-script=' exports]};
end
end

function outdir = build_modules(outdir)
% BUILD_MODULES  Build the normprox, quadsweep and multitask_regression MEX modules.
%   BUILD_MODULES compiles every module with the host's own MEX build command
%   (mex in MATLAB, mkoctfile --mex in Octave) into the folder mex/ beside this
%   file and copies their help files there. Add that folder to the path:
%
%       build_modules
%       addpath(fullfile(pwd, 'mex'))   % from the project root
%       help normprox
%
%   BUILD_MODULES(OUTDIR) builds into OUTDIR instead (created if missing).
%   OUTDIR = BUILD_MODULES(...) returns the folder as an absolute path, which
%   stays valid after a cd.
%
%   Needs a GCC or Clang C++17 compiler (in MATLAB: mex -setup C++). Every
%   source compiles with -ffp-contract=off -fno-fast-math, which keep the
%   results the same to the bit as those of the CMake build, and with hidden
%   visibility, so that each module exports only mexFunction.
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
flags = '-std=c++17 -ffp-contract=off -fno-fast-math -fvisibility=hidden';
hostdir = fullfile(root, 'host');
% Each module: its own folder's sources, the kernel sources (all but the
% entry) of the folders it builds on, and whether it calls the system BLAS.
modules = struct('name', {'normprox', 'quadsweep', 'multitask_regression'}, ...
                 'folders', {{'normprox'}, {'quadsweep'}, {'multitask', 'normprox'}}, ...
                 'blas', {false, false, true});
for k = 1:numel(modules)
  module = modules(k);
  name = module.name;
  dirs = fullfile(root, module.folders);
  sources = {};
  for f = 1:numel(dirs)
    listing = dir(fullfile(dirs{f}, '*.cpp'));
    files = {listing.name};
    if f > 1
      files = files(~strcmp(files, 'entry.cpp'));
    end
    sources = [sources, fullfile(dirs{f}, files)]; %#ok<AGROW>
  end
  sources = [sources, fullfile(hostdir, {'host.cpp', 'options.cpp', 'record.cpp'})];
  output = fullfile(outdir, [name '.' mexext]);
  if exist('OCTAVE_VERSION', 'builtin')
    build_octave(output, flags, hostdir, dirs, sources, module.blas);
  else
    build_matlab(output, flags, hostdir, dirs, sources, module.blas);
  end
  copyfile(fullfile(root, 'help', [name '.m']), outdir);
  fprintf('built %s\n', output);
end
end

function build_octave(output, flags, hostdir, dirs, sources, blas)
% mkoctfile takes CXXFLAGS from the environment in place of its own, so its
% own come first; the caller's setting is put back afterwards.
saved = getenv('CXXFLAGS');
restore = onCleanup(@() setenv('CXXFLAGS', saved));
setenv('CXXFLAGS', [strtrim(mkoctfile('-p', 'CXXFLAGS')) ' ' flags]);
args = [{'--mex', '-o', output, ['-I' hostdir]}, strcat('-I', dirs), sources, export_flags(hostdir)];
if blas
  % Octave's own BLAS, the one its process has loaded already.
  args = [args, strsplit(strtrim(mkoctfile('-p', 'BLAS_LIBS')))];
end
[log, status] = mkoctfile(args{:});
if status ~= 0
  error('build_modules:buildFailed', 'mkoctfile could not build %s:\n%s', output, log);
end
end

function build_matlab(output, flags, hostdir, dirs, sources, blas)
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
libraries = {'-lut'};
if blas
  % MATLAB's BLAS takes 64-bit integers.
  libraries = [libraries, {'-DMULTITASK_BLAS_INT64', '-lmwblas'}];
end
includes = strcat('-I', dirs);
mex(api, ['CXXFLAGS=$CXXFLAGS ' flags], '-outdir', outdir, '-output', name, ...
    ['-I' hostdir], includes{:}, sources{:}, libraries{:});
end

function flags = export_flags(hostdir)
% Only mexFunction leaves the module, standard-library instances included.
if ismac()
  flags = {'-Wl,-exported_symbol,_mexFunction'};
elseif ispc()
  flags = {};
else
  flags = {['-Wl,--version-script=' fullfile(hostdir, 'exports.map')]};
end
end

"""The Python examples run once, each writing its figure and ending with its verdict."""

import importlib.util
import pathlib

import pytest

EXAMPLES = pathlib.Path(__file__).resolve().parents[1] / "examples"


@pytest.mark.parametrize("name", ["multitask_feature_selection", "sparse_inverse_covariance", "penalty_selection"])
def test_example(name, tmp_path):
    pytest.importorskip("matplotlib")
    location = importlib.util.spec_from_file_location(name, EXAMPLES / f"{name}.py")
    example = importlib.util.module_from_spec(location)
    location.loader.exec_module(example)
    assert example.main(tmp_path)
    assert (tmp_path / f"{name}.png").stat().st_size > 10000

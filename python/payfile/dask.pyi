import os
from typing import Any, Dict, List, Literal, Mapping, Optional, Sequence, Union

Path = Union[str, "os.PathLike[str]"]
UrlPath = Union[Path, Sequence[Path]]
OnFindings = Literal["warn", "raise", "ignore"]

# dask.delayed.Delayed and dask.dataframe.DataFrame: Dask has no types of its
# own to name them by.
DEFAULT_BLOCKSIZE: str

def balances(urlpath: UrlPath, blocksize: Union[int, str, None] = ..., *,
             findings: bool = False, storage_options: Optional[Mapping[str, Any]] = None,
             on_findings: OnFindings = "warn") -> Dict[str, Any]: ...
def read_balances(urlpath: UrlPath, blocksize: Union[int, str, None] = ..., *,
                  storage_options: Optional[Mapping[str, Any]] = None,
                  on_findings: OnFindings = "warn",
                  include_path_column: Union[bool, str] = False, meta: Any = None) -> Any: ...

__all__: List[str]
